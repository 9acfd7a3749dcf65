// Reads and presses on the running app's page that the page tests share: a test id's text, waiting
// for it to match, the pipeline's stored data, and buttons by their text.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';

/** The helpers for `app` (as `appForTests` gives it); each call uses the driver of the moment. */
export function pageReads(app) {
  const textOf = (testId) =>
    app.driver.executeScript(
      'return document.querySelector(`[data-testid="${arguments[0]}"]`)?.innerText ?? ""',
      testId,
    );
  const waitForText = (testId, pattern, ms = 60000) =>
    app.driver
      .wait(async () => pattern.test(await textOf(testId)), ms)
      .catch(async () => assert.fail(`${testId}: ${JSON.stringify(await textOf(testId))} does not match ${pattern}`));
  const pipelineData = async () =>
    JSON.parse(await app.driver.executeScript('return localStorage.getItem("halvard-pipeline")')).state.data;
  const button = (text) => app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`));
  /** Clicks an element of the settings panel, which scrolls inside the viewer area, after bringing it into view. */
  async function press(element) {
    await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
    await element.click();
  }
  return { textOf, waitForText, pipelineData, button, press };
}
