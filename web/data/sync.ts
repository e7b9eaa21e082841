// Change notices between the page's open windows.
import type { SyncMessage } from './types';

export const SYNC_CHANNEL_NAME = 'marblequill.sync';

export type SyncListener = (message: SyncMessage) => void;

export class SyncChannel {
  channel: BroadcastChannel | null = null;
  listeners = new Set<SyncListener>();

  init(): void {
    if (this.channel || typeof BroadcastChannel === 'undefined') return;
    try {
      const channel = new BroadcastChannel(SYNC_CHANNEL_NAME);
      channel.onmessage = (event: MessageEvent) => {
        // A listener removed by an earlier one during this delivery is not called.
        for (const listener of [...this.listeners]) if (this.listeners.has(listener)) listener(event.data as SyncMessage);
      };
      this.channel = channel;
    } catch {
      this.channel = null;
    }
  }

  subscribe(listener: SyncListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(message: SyncMessage): void {
    try {
      this.channel?.postMessage(message);
    } catch {
      // a closed channel drops the notice
    }
  }

  destroy(): void {
    try {
      this.channel?.close();
    } catch {
      // already closed
    }
    this.channel = null;
    this.listeners.clear();
  }
}

export const syncChannel = new SyncChannel();
