/** A seeded source of numbers in [0, 1). */
export function seededRandom(seed: number): () => number;
