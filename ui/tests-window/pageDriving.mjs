// Driving a page of the real window: buttons by their text, clicks on elements scrolled into view,
// and the text of elements by their test id.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';

/** Helpers bound to the running app of `app` (from `appForTests`). */
export function pageDriving(app) {
  const textOf = (testId) =>
    app.driver.executeScript(
      'return document.querySelector(`[data-testid="${arguments[0]}"]`)?.innerText ?? ""',
      testId,
    );
  return {
    button: (text) => app.driver.findElement(By.xpath(`//button[normalize-space()="${text}"]`)),
    /** Clicks an element, which may sit in a panel scrolled inside the viewer area, after bringing it into view. */
    async press(element) {
      await app.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
      await element.click();
    },
    textOf,
    waitForText: (testId, pattern, ms = 60000) =>
      app.driver
        .wait(async () => pattern.test(await textOf(testId)), ms)
        .catch(async () => assert.fail(`${testId}: ${JSON.stringify(await textOf(testId))} does not match ${pattern}`)),
  };
}
