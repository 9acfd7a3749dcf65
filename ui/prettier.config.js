// Prettier for the UI: the code's own habits (single quotes, trailing commas), lines up to 120 columns.
export default {
  singleQuote: true,
  trailingComma: 'all',
  printWidth: 120,
};
