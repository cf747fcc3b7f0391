#!/bin/sh
# Long run of the save engine's random-edit property test with a random seed (or SAVE_PROPERTY_SEED).
set -eu
cd "$(dirname "$0")/../web"
SAVE_PROPERTY_SEED="${SAVE_PROPERTY_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
SAVE_PROPERTY_TRIALS="${SAVE_PROPERTY_TRIALS:-300}"
export SAVE_PROPERTY_SEED SAVE_PROPERTY_TRIALS
echo "seed $SAVE_PROPERTY_SEED, $SAVE_PROPERTY_TRIALS trials per file"
npx vitest run src/editor/save/property.test.ts --testTimeout=1800000
