import { describe, expect, it } from 'vitest';
import { askedEarly } from './asked-early';

function counter(fail = false) {
  const host = {
    calls: 0,
    ask(): Promise<number> {
      this.calls += 1;
      return fail ? Promise.reject(`refused ${this.calls}`) : Promise.resolve(this.calls);
    },
    other: () => 'other',
  };
  return host;
}

describe('askedEarly', () => {
  it('asks at once, gives that answer to the first call and asks again for later ones', async () => {
    const host = counter();
    const early = askedEarly(host, 'ask');
    expect(host.calls).toBe(1);
    expect(await early.ask()).toBe(1);
    expect(host.calls).toBe(1);
    expect(await early.ask()).toBe(2);
    expect(early.other()).toBe('other');
  });

  it('passes a refusal to the first call', async () => {
    const early = askedEarly(counter(true), 'ask');
    await new Promise((resolve) => setTimeout(resolve, 0));
    await expect(early.ask()).rejects.toBe('refused 1');
  });
});
