/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_API_BASE_URL: string;
  readonly VITE_SITE_URL: string;
  readonly VITE_ANALYTICS_MEASUREMENT_ID: string;
  readonly VITE_ANALYTICS_TAG_URL: string;
  readonly VITE_EXTENSION_STORE_URL: string;
  readonly VITE_CONTACT_EMAIL: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
