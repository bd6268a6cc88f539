'use strict';
// The technician console page in headless Chromium against the real server; the test plays the agent.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPlane, ADMIN, enroll, agentSocket } = require('./helpers');

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const haveChromium = fs.existsSync(CHROMIUM);

test('console starts a session, sees the join and ends it', { skip: !haveChromium && process.env.CI !== 'true' && 'chromium not installed' }, async (t) => {
  const { chromium } = require('playwright-core');
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url, 'Console MSP');
  const agent = await agentSocket(url, reg.apiKey);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cp-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  t.after(async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  const page = await browser.newPage();
  await page.goto(`${url}/#token=${ADMIN}`);
  assert.equal(new URL(page.url()).hash, '', 'token removed from the address bar');

  const row = page.locator(`tr[data-device-id="${reg.deviceId}"]`);
  await row.locator('button.start-session').click();
  const request = await agent.next();
  assert.equal(request.type, 'session.request');
  const { sessionId } = request;

  agent.send({ type: 'session.join', sessionId, from: 'host-agent', payload: { role: 'client', sessionId } });
  await page.waitForFunction(() => window.zarnConsole.phase === 'live');
  assert.equal((await agent.next()).type, 'session.joined');

  // session.js may start its offer meanwhile; this test only cares about the session's end.
  await page.click('#end-session');
  let ended = await agent.next();
  while (ended.type !== 'session.ended') ended = await agent.next();
  assert.deepEqual([ended.type, ended.payload.reason], ['session.ended', 'technician-ended']);
  assert.equal(await page.evaluate(() => window.zarnConsole.phase), 'ended');
  await agent.close();
});
