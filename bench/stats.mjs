// The figures the benchmarks make of their repeated measurements.

/** The value at the given fraction (0.5: the median) of the sorted values. */
export function quantile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

/** The middle value of the sorted values (of an even count, the higher of the two middle ones). */
export function median(values) {
  return quantile(values, 0.5);
}
