'use strict';
// The technician for the end-to-end tests: headless Chromium driven by Playwright.
//
//   node technician.js stdio            session.js on a blank page; signaling over stdin/stdout
//   node technician.js console URL      the console page of the control plane at URL
//
// Both modes read JSON commands, one per line, on stdin and answer on stdout:
//   {"kind":"eval","id":N,"expr":"<async function body>"} -> {"kind":"result","id":N,"value"|"error"}
//   {"kind":"close"}                                       -> closes the page (the technician leaves)
//   {"kind":"open","url":U}                                -> a new page at U in the same browser
// In stdio mode signaling also crosses stdin/stdout:
//   stdout {"kind":"signal","type","payload"} (technician -> host)
//   stdin  {"kind":"signal","type","payload"} (host -> technician)
// The page's controller is `live` inside eval bodies.
const path = require('path');
const readline = require('readline');
const fs = require('fs');
const os = require('os');

const root = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(root, 'tools', 'node_modules', 'playwright-core'));

const mode = process.argv[2];
const out = (message) => process.stdout.write(JSON.stringify(message) + '\n');

async function main() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.ZARN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection'],
    viewport: { width: 1400, height: 1000 },
  });
  const cleanup = async () => {
    await context.close().catch(() => {});
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  const newPage = async () => {
    const created = await context.newPage();
    created.on('console', (m) => process.stderr.write(`[page] ${m.text()}\n`));
    created.on('pageerror', (e) => process.stderr.write(`[page error] ${e.message}\n`));
    return created;
  };
  let page = await newPage();

  if (mode === 'stdio') {
    await page.exposeFunction('__toHost', (type, payload) => out({ kind: 'signal', type, payload }));
    await page.setContent('<!doctype html><html><body><div id="video-area"></div></body></html>');
    await page.addScriptTag({ path: path.join(root, 'tools', 'console', 'session.js') });
    await page.evaluate(() => {
      const handlers = [];
      window.__fromHost = (message) => handlers.forEach((h) => h(message));
      const signaling = { send: (type, payload) => { window.__toHost(type, payload); return true; }, onMessage: (h) => handlers.push(h) };
      window.live = window.startWebRtcSession({ signaling, sessionId: 'test', videoArea: document.getElementById('video-area'), log: (t) => console.log(t) });
    });
  } else if (mode === 'console') {
    await page.goto(process.argv[3]);
  } else {
    throw new Error('usage: technician.js stdio | console URL');
  }
  out({ kind: 'ready' });

  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    const command = JSON.parse(line);
    if (command.kind === 'signal') {
      await page.evaluate((m) => window.__fromHost(m), { type: command.type, payload: command.payload });
    } else if (command.kind === 'eval') {
      try {
        const value = await page.evaluate(
          `(async () => { const live = window.live || (window.zarnConsole && window.zarnConsole.media); ${command.expr} })()`);
        out({ kind: 'result', id: command.id, value: value === undefined ? null : value });
      } catch (error) {
        out({ kind: 'result', id: command.id, error: String(error && error.message || error) });
      }
    } else if (command.kind === 'mouse') {
      // Real pointer events at page coordinates.
      const { action, x, y, button } = command;
      if (action === 'move') await page.mouse.move(x, y);
      else if (action === 'down') await page.mouse.down({ button: button || 'left' });
      else if (action === 'up') await page.mouse.up({ button: button || 'left' });
      out({ kind: 'result', id: command.id, value: true });
    } else if (command.kind === 'key') {
      await page.keyboard.press(command.key);
      out({ kind: 'result', id: command.id, value: true });
    } else if (command.kind === 'close') {
      await page.close();
      page = null;
      out({ kind: 'result', id: command.id, value: true });
    } else if (command.kind === 'open') {
      if (page) await page.close();
      page = await newPage();
      await page.goto(command.url);
      out({ kind: 'result', id: command.id, value: true });
    }
  }
  await cleanup();
}

main().catch((error) => {
  process.stderr.write(`technician failed: ${error.stack || error}\n`);
  process.exit(1);
});
