// Runs the source region benchmark inside the front end's test set-up, as the save benchmark runs.
import saveBench from './vitest.save.config.mjs';

export default { ...saveBench, test: { ...saveBench.test, include: ['../bench/regions.bench-run.ts'] } };
