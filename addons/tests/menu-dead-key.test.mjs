// tesk_menu_dead_key loaded into a Node process whose system version the
// stand-in Foundation reads from TESK_COMPAT_OS_VERSION; the control module
// counts the calls of the menu's own key-equivalent search.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { command, flagsChanged, inFreshProcess, keyDown, keyUp, numericPad } from './addon-process.mjs';

const deadKey = { type: keyDown, modifierFlags: numericPad, characters: '' };

for (const version of ['26.4', '11.0', '26']) {
  test(`on version ${version} configure returns true and the menu keeps its own search`, async () => {
    const out = await inFreshProcess(async ({ control, load, onWorkerThread }, deadKey) => ({
      onWorker: await onWorkerThread('menu'),
      onMain: load('menu').configure(),
      state: control.implementation('menu').state,
      event: control.performKeyEquivalent(deadKey),
    }), { env: { TESK_COMPAT_OS_VERSION: version }, args: deadKey });
    assert.equal(out.onWorker, true);
    assert.equal(out.onMain, true);
    assert.equal(out.state, 'original');
    assert.equal(out.event.menuOwnCalls, 1);
  });
}

test('on version 27 the guard installs on the main thread only, once', async () => {
  const out = await inFreshProcess(async ({ control, load, onWorkerThread }) => {
    const menu = load('menu');
    const background = await onWorkerThread('menu');
    const stateAfterBackground = control.implementation('menu').state;
    const main = menu.configure();
    const installed = control.implementation('menu');
    const mainAgain = menu.configure();
    const backgroundAfter = await onWorkerThread('menu');
    return { background, stateAfterBackground, main, installed, mainAgain, backgroundAfter,
      finally: control.implementation('menu') };
  }, { env: { TESK_COMPAT_OS_VERSION: '27.0' } });
  assert.equal(out.background, false);
  assert.equal(out.stateAfterBackground, 'original');
  assert.equal(out.main, true);
  assert.equal(out.installed.state, 'replaced');
  assert.equal(out.mainAgain, true);
  assert.equal(out.backgroundAfter, true);
  assert.deepEqual(out.finally, out.installed);
});

// An AppKit whose NSMenu has no -performKeyEquivalent: (compat's control):
// nothing to guard, and configure says so.
test('without NSMenu\'s performKeyEquivalent: configure returns false', async () => {
  const out = await inFreshProcess(async ({ control, load }) => {
    const menu = load('menu');
    return { configure: [menu.configure(), menu.configure()], state: control.implementation('menu').state };
  }, { env: { TESK_COMPAT_OS_VERSION: '27.0', TESK_COMPAT_MENU_KEY_EQUIVALENTS: 'absent' } });
  assert.deepEqual(out, { configure: [false, false], state: 'absent' });
});

// The menu holds one item with the key equivalent "k". `asked` lists what the
// guard asked of the event before the menu's own search ran (or at all, when
// it did not run).
const events = [
  { name: 'numeric-pad key-down without characters', event: deadKey,
    handled: false, own: 0, actions: 0, asked: ['type', 'modifierFlags', 'charactersIgnoringModifiers'] },
  { name: 'numeric-pad key-down with no string at all', event: { type: keyDown, modifierFlags: numericPad, characters: null },
    handled: false, own: 0, actions: 0, asked: ['type', 'modifierFlags', 'charactersIgnoringModifiers'] },
  { name: 'numeric-pad key-down with the item\'s character', event: { type: keyDown, modifierFlags: numericPad | command, characters: 'k' },
    handled: true, own: 1, actions: 1, asked: ['type', 'modifierFlags', 'charactersIgnoringModifiers'] },
  { name: 'numeric-pad key-down with another character', event: { type: keyDown, modifierFlags: numericPad, characters: '5' },
    handled: false, own: 1, actions: 0, asked: ['type', 'modifierFlags', 'charactersIgnoringModifiers'] },
  { name: 'key-down without the flag and without characters', event: { type: keyDown, modifierFlags: command, characters: '' },
    handled: false, own: 1, actions: 0, asked: ['type', 'modifierFlags'] },
  { name: 'key-down without the flag, the item\'s character', event: { type: keyDown, modifierFlags: command, characters: 'k' },
    handled: true, own: 1, actions: 1, asked: ['type', 'modifierFlags'] },
  { name: 'key-up with the flag and without characters', event: { type: keyUp, modifierFlags: numericPad, characters: '' },
    handled: false, own: 1, actions: 0, asked: ['type'] },
  { name: 'flags-changed with the flag', event: { type: flagsChanged, modifierFlags: numericPad, characters: null },
    handled: false, own: 1, actions: 0, asked: ['type'] },
];

test('the guard declines only numeric-pad key-downs without characters', async () => {
  const out = await inFreshProcess(async ({ control, load }, events) => {
    const installed = load('menu').configure();
    return { installed, results: events.map(({ event }) => control.performKeyEquivalent(event)) };
  }, { env: { TESK_COMPAT_OS_VERSION: '27.1.2' }, args: events });
  assert.equal(out.installed, true);
  out.results.forEach((result, i) => {
    const expected = events[i];
    const asked = expected.own === 0 ? result.asked : result.askedBeforeMenu;
    assert.deepEqual(
      { handled: result.handled, own: result.menuOwnCalls, actions: result.itemActions, asked },
      { handled: expected.handled, own: expected.own, actions: expected.actions, asked: expected.asked },
      expected.name);
  });
});
