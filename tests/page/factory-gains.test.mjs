// The factory presets' gains committed in page/factory-gains.json, which the page build takes instead
// of measuring them, against the sources they were measured from and against a fresh measurement.
// The script engine is deterministic on a given node, so the two tables agree to the last bit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { COMMITTED_GAINS, gainInputs, measureGains } from '../../page/gains.mjs';

const REFRESH = 'node page/gains.mjs --write measures them anew';

test('the committed factory gains are those that the page engine measures from the current sources', async () => {
  const committed = JSON.parse(readFileSync(COMMITTED_GAINS, 'utf8'));
  const inputs = gainInputs();
  assert.equal(committed.key, inputs.key, `page/factory-gains.json was measured from other sources: ${REFRESH}`);
  assert.deepEqual(committed.table, await measureGains(inputs), `page/factory-gains.json differs from a measurement: ${REFRESH}`);
});
