/** Cloud API origin, fixed at build time. */
declare const __BASE_URL__: string;
