// Build-time settings of the page (see .env at the repository root).
export const API_BASE_URL: string = import.meta.env.VITE_API_BASE_URL ?? 'http://127.0.0.1:8000/api';
export const SITE_URL: string = import.meta.env.VITE_SITE_URL ?? 'https://marblequill.app';
export const ANALYTICS_MEASUREMENT_ID: string = import.meta.env.VITE_ANALYTICS_MEASUREMENT_ID ?? '';
export const ANALYTICS_TAG_URL: string = import.meta.env.VITE_ANALYTICS_TAG_URL ?? '';
export const EXTENSION_STORE_URL: string = import.meta.env.VITE_EXTENSION_STORE_URL ?? '';
export const CONTACT_EMAIL: string = import.meta.env.VITE_CONTACT_EMAIL ?? '';
