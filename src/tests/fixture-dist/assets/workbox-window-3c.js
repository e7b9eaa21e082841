export const Workbox = class {};
