'use strict';
// The server as a process: the LISTENING line, TLS with a test CA, clean exit on SIGTERM.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const readline = require('node:readline');
const { spawn, execFileSync } = require('node:child_process');
const WebSocket = require('ws');

const SERVER = path.join(__dirname, '..', 'server.js');

function startServer(args) {
  const child = spawn(process.execPath, [SERVER, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    const found = {};
    lines.on('line', (line) => {
      const [key, value] = line.split(' ');
      found[key] = value;
      if (key === 'LISTENING' && (found.ADMIN_TOKEN || args.includes('--admin-token'))) resolve(found);
      if (key === 'ADMIN_TOKEN' && found.LISTENING) resolve(found);
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  return { child, ready };
}

function httpsJson(url, ca, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('TLS server with a test CA', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cp-tls-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync(path.join(__dirname, '..', 'make-test-ca.sh'), [dir]);
  const { child, ready } = startServer(['--tls', '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key')]);
  t.after(() => child.kill('SIGKILL'));
  const { LISTENING: url, ADMIN_TOKEN: adminToken } = await ready;
  assert.match(url, /^https:\/\/127\.0\.0\.1:\d+$/);
  const ca = fs.readFileSync(path.join(dir, 'ca.pem'));

  const token = await httpsJson(`${url}/admin/tokens`, ca, {
    method: 'POST', headers: { authorization: `Bearer ${adminToken}` }, body: JSON.stringify({ tenantName: 'TLS' }),
  });
  const enrolled = await httpsJson(`${url}/api/public/enroll/redeem`, ca, {
    method: 'POST',
    body: JSON.stringify({ tokenValue: token.json.token, installationId: 'inst_t', hostInstanceId: 'h', devicePlatform: 'linux', deviceLabel: 'd', deviceName: 'd' }),
  });
  const { apiKey } = enrolled.json.registrations[0];

  // Untrusted without the CA, trusted with it.
  await assert.rejects(new Promise((resolve, reject) => https.get(`${url}/admin/health`, resolve).on('error', reject)), /self-signed|unable to verify/);
  const wss = url.replace('https://', 'wss://');
  await new Promise((resolve, reject) => {
    const ws = new WebSocket(`${wss}/ws?token=${apiKey}`, { ca });
    ws.on('open', () => { ws.close(); resolve(); });
    ws.on('error', reject);
  });

  child.kill('SIGTERM');
  const code = await new Promise((resolve) => child.once('exit', (c) => resolve(c)));
  assert.equal(code, 0);
});

test('bad command lines fail fast', () => {
  for (const args of [['--port', 'x'], ['--tls'], ['--bogus']]) {
    assert.throws(() => execFileSync(process.execPath, [SERVER, ...args], { stdio: 'pipe' }), (err) => err.status === 2, args.join(' '));
  }
});
