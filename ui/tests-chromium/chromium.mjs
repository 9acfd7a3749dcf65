// Headless Debian Chromium as the page tests and the viewer bench start it.
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';

// The page tests run in Chromium's headless shell where installed: it has none of the browser's own
// interface (its web-UI renderers alone doubled each page's processor time); the full browser stands in.
const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';
const testBrowser = () =>
  process.env.CHROMIUM_PATH ?? (existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium');

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
];

// Loading the app is the one step whose time grows most with a busy machine (other suites compile,
// render and run beside these): every page of the tests gets this long for a navigation, whatever
// shorter limit a test sets for its other steps.
export const NAVIGATION_TIMEOUT = 60_000;

function patientNavigation(page) {
  page.setDefaultNavigationTimeout(NAVIGATION_TIMEOUT);
  return page;
}

export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: testBrowser(),
    headless: true,
    timeout: 30_000,
    args: CHROMIUM_ARGS,
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.on('page', patientNavigation);
    const newPage = context.newPage.bind(context);
    context.newPage = async () => patientNavigation(await newPage());
    return context;
  };
  return browser;
}
