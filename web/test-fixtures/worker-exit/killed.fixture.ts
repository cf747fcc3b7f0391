import { it } from 'vitest';

it('ends its worker as the out-of-memory killer does', () => {
  process.kill(process.pid, 'SIGKILL');
});
