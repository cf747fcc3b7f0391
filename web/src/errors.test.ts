import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('errorText', () => {
  it.each([
    ['a text', 'disk full', 'disk full'],
    ['an error', new Error('No such file'), 'No such file'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['an object', { toString: () => 'custom' }, 'custom'],
  ])('%s', (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
