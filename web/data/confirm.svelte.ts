// The one question-and-alert service; the question dialog draws what it holds.

export interface ConfirmOptions {
  title?: string;
  message: string;
  confirmText?: string;
  /** without it the question is an alert with a single button */
  cancelText?: string;
  danger?: boolean;
  /** longer text shown beneath the message, to read and copy */
  details?: string;
}

/**
 * How a question ended: the confirm button, the cancel button, or closed without
 * choosing (Escape, a click beside the card, replaced by a newer question).
 */
export type ConfirmAnswer = 'confirm' | 'decline' | 'dismiss';

export class ConfirmStore {
  open = $state(false);
  options = $state<ConfirmOptions | null>(null);
  resolver: ((answer: ConfirmAnswer) => void) | null = null;

  /** Like `show`, but tells a press of the cancel button apart from closing without a choice. */
  ask(options: ConfirmOptions): Promise<ConfirmAnswer> {
    const previous = this.resolver;
    this.resolver = null;
    previous?.('dismiss');
    return new Promise<ConfirmAnswer>((resolve) => {
      this.resolver = resolve;
      this.options = options;
      this.open = true;
    });
  }

  async show(options: ConfirmOptions): Promise<boolean> {
    return (await this.ask(options)) === 'confirm';
  }

  alert(message: string, title?: string): Promise<boolean> {
    return this.show({ title, message, confirmText: 'OK' });
  }

  /** The confirm button (and, for an alert, every way of closing it). */
  confirm(): void {
    this.settle('confirm');
  }

  /** Closing a question without choosing: Escape or a click beside the card. */
  cancel(): void {
    this.settle('dismiss');
  }

  /** The cancel button of a question. */
  decline(): void {
    this.settle('decline');
  }

  cleanup(): void {
    this.resolver = null;
    this.open = false;
    this.options = null;
  }

  private settle(answer: ConfirmAnswer): void {
    const resolve = this.resolver;
    this.cleanup();
    resolve?.(answer);
  }
}

export const confirmStore = new ConfirmStore();
