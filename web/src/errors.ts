/** Turns any thrown value into a message text: a text as it is, an error's message, else its text form. */
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  return String(value);
}
