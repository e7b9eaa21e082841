// Set-up for tests that drive the stores against the fake service.
import { authStore } from './auth.svelte';
import { boardsStore } from './boards.svelte';
import { confirmStore } from './confirm.svelte';
import { FakeService, freshBrowser } from './testSupport';
import { session } from './session.svelte';

/** A fresh browser and service, signed out, with no boards and no question open. */
export async function freshSignedOut(): Promise<FakeService> {
  await freshBrowser();
  const svc = new FakeService().install();
  session.signedOut();
  confirmStore.cleanup();
  session.end();
  return svc;
}
