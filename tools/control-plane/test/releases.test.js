'use strict';
// Publishing an agent release: the package is served, and the manifest's "linux" entry points at it.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { startPlane, request, admin, waitEvent } = require('./helpers');

// The raw response, to see how the body was framed.
function rawGet(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

test('a published release becomes the manifest and its package is served', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const bytes = crypto.randomBytes(300 * 1024);
  const published = await admin(url, '/admin/releases/linux?version=0.1.19%2Bbuild.2', { method: 'PUT', raw: bytes });
  assert.equal(published.status, 200, published.text);
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  assert.equal(published.json.sha256, digest);
  assert.equal(published.json.size, bytes.length);

  const manifest = (await request(url, '/api/public/downloads/host-agent/manifest')).json;
  assert.deepEqual(manifest, {
    version: '0.1.19+build.2',
    buildLabel: 'v0.1.19+build.2 dev',
    platforms: { linux: { version: '0.1.19+build.2', format: 'deb', downloadUrl: published.json.url, sha256: digest } },
  });
  assert.match(published.json.url, /\/api\/public\/downloads\/files\/zarnsupport-host-agent_0\.1\.19_build\.2_linux\.deb$/);

  const before = (await admin(url, '/admin/events?timeoutMs=0')).json.lastSeq;
  const plain = await rawGet(published.json.url);
  const fetched = await waitEvent(url, { kind: 'download' }, before);
  assert.equal(fetched.name, 'zarnsupport-host-agent_0.1.19_build.2_linux.deb');
  assert.equal(fetched.found, true);
  assert.equal(plain.headers['content-length'], String(bytes.length));
  assert.ok(plain.body.equals(bytes));
  const chunked = await rawGet(`${published.json.url}?chunked=1`);
  assert.equal(chunked.headers['content-length'], undefined);
  assert.equal(chunked.headers['transfer-encoding'], 'chunked');
  assert.ok(chunked.body.equals(bytes));
});

test('a release published with a signature carries it in its manifest entry', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const { privateKey } = crypto.generateKeyPairSync('ed25519');
  const bytes = crypto.randomBytes(1024);
  const signature = crypto.sign(null, bytes, privateKey).toString('base64');
  const path = `/admin/releases/linux?version=0.1.19&signature=${encodeURIComponent(signature)}`;
  const published = await admin(url, path, { method: 'PUT', raw: bytes });
  assert.equal(published.status, 200, published.text);
  const manifest = (await request(url, '/api/public/downloads/host-agent/manifest')).json;
  assert.equal(manifest.platforms.linux.signature, signature);
  assert.equal(published.json.manifest.platforms.linux.signature, signature);
});

test('release publishing refuses bad input', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  for (const [path, raw] of [
    ['/admin/releases/linux', 'x'],
    ['/admin/releases/linux?version=', 'x'],
    ['/admin/releases/linux?version=1.0.0%2F..', 'x'],
    ['/admin/releases/linux?version=1.0.0&format=tar.gz', 'x'],
    ['/admin/releases/Linux%2F..?version=1.0.0', 'x'],
    ['/admin/releases/linux?version=1.0.0', ''],
    ['/admin/releases/linux?version=1.0.0&signature=', 'x'],
    ['/admin/releases/linux?version=1.0.0&signature=c2hvcnQ%3D', 'x'],
    [`/admin/releases/linux?version=1.0.0&signature=${'A'.repeat(86)}%3D%3D%21`, 'x'],
  ]) {
    assert.equal((await admin(url, path, { method: 'PUT', raw })).status, 400, path);
  }
  assert.equal((await request(url, '/admin/releases/linux?version=1.0.0', { method: 'PUT', raw: 'x' })).status, 401);
  // The default manifest stays in place.
  assert.equal((await request(url, '/api/public/downloads/host-agent/manifest')).json.version, '0.1.18');
});
