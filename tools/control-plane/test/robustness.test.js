'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startPlane, request, admin, enroll, agentSocket, technicianSocket, waitEvent } = require('./helpers');

test('garbage from either side never takes the server down', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const agent = await agentSocket(url, reg.apiKey);
  const tech = await technicianSocket(url);

  for (const text of ['not json', '[]', 'null', '{"type":1,"sessionId":"s","from":"x"}', '{"type":"session.join","sessionId":"s"}',
    '{"type":"session.join","sessionId":"s","from":"a","to":5}']) {
    const before = (await admin(url, '/admin/events?timeoutMs=0')).json.lastSeq;
    agent.send(text);
    const event = await waitEvent(url, { kind: 'agent-invalid' }, before);
    assert.equal(event.deviceId, reg.deviceId);
  }
  agent.ws.send(Buffer.from([0, 1, 2]), { binary: true });

  for (const value of ['nope', '{}', '{"type":"session.offer","sessionId":"sess_unknown"}', '{"type":"unknown.kind"}',
    '{"type":"session.start","deviceId":"dev_missing"}', '{"type":"session.start","deviceId":7,"delivery":"bogus"}']) {
    tech.send(value);
    assert.equal((await tech.next()).type, 'error', value);
  }

  // An oversized frame closes only that socket.
  const big = await agentSocket(url, reg.apiKey);
  big.send('x'.repeat(1024 * 1024 + 10));
  assert.equal(await big.closed, 1009);

  // Half a request line and a raw non-HTTP blob.
  await new Promise((resolve) => {
    const port = new URL(url).port;
    const sock = net.connect(port, '127.0.0.1', () => sock.end('\x00\x01GARBAGE\r\n\r\n'));
    sock.on('error', resolve);
    sock.on('close', resolve);
    sock.resume();
  });

  const bad = [
    ['/admin/tokens', { method: 'POST', body: { tenantName: 5 } }, 400],
    ['/admin/tokens', { method: 'POST', body: { tenantName: 'x', ttlSeconds: -1 } }, 400],
    ['/admin/sessions', { method: 'POST', body: { deviceId: 'dev_x' } }, 404],
    ['/admin/devices/%E0%A4%A/drop', { method: 'POST' }, 400],
    ['/admin/poll-failure', { method: 'PUT', body: { status: 'x' } }, 400],
    ['/admin/ice-servers', { method: 'PUT', body: { status: 200 } }, 400],
    ['/admin/downloads/..evil', { method: 'PUT', raw: 'x' }, 400],
    ['/admin/nothing', {}, 404],
  ];
  for (const [path, options, status] of bad) {
    assert.equal((await admin(url, path, options)).status, status, path);
  }
  assert.equal((await request(url, '/admin/health', { token: 'wrong' })).status, 401);
  assert.equal((await request(url, '/admin/health')).status, 401);

  // Still serving both sides.
  assert.equal((await admin(url, '/admin/health')).json.ok, true);
  agent.send({ type: 'session.ended', sessionId: 'sess_none', from: 'host-agent', payload: null });
  assert.equal((await waitEvent(url, { kind: 'agent-message', deviceId: reg.deviceId })).type, 'session.ended');
  await agent.close();
  await tech.close();
});

test('configurable ICE servers, manifest and downloads', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const ice = () => request(url, '/api/ice-servers', { token: reg.apiKey });

  assert.deepEqual((await ice()).json, { iceServers: [] });
  assert.equal((await request(url, '/api/ice-servers')).status, 401);
  const servers = { iceServers: [{ urls: ['stun:a', 'turn:b'], username: 'u', credential: 'p' }] };
  await admin(url, '/admin/ice-servers', { method: 'PUT', body: { body: servers } });
  assert.deepEqual((await ice()).json, servers);
  await admin(url, '/admin/ice-servers', { method: 'PUT', body: { status: 200, rawBody: '{"iceServers": [' } });
  assert.equal((await ice()).text, '{"iceServers": [');
  await admin(url, '/admin/ice-servers', { method: 'PUT', body: { status: 404, body: { error: 'gone' } } });
  assert.equal((await ice()).status, 404);

  const manifest = (await request(url, '/api/public/downloads/host-agent/manifest')).json;
  assert.equal(manifest.platforms.linux.version, manifest.version);
  const upload = await admin(url, '/admin/downloads/pkg.deb', { method: 'PUT', raw: 'package bytes' });
  assert.equal(upload.json.size, 13);
  assert.match(upload.json.sha256, /^[0-9a-f]{64}$/);
  const fetched = await request(url, '/api/public/downloads/files/pkg.deb');
  assert.equal(fetched.text, 'package bytes');
  const custom = { version: '9.9.9', platforms: { linux: { version: '9.9.9', format: 'deb', downloadUrl: upload.json.url, sha256: upload.json.sha256 } } };
  await admin(url, '/admin/manifest', { method: 'PUT', body: { body: custom } });
  assert.deepEqual((await request(url, '/api/public/downloads/host-agent/manifest')).json, custom);
});

test('events long poll waits for the event instead of returning empty', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const after = (await admin(url, '/admin/events?timeoutMs=0')).json.lastSeq;
  const waiting = waitEvent(url, { kind: 'agent-connected', deviceId: reg.deviceId }, after);
  const agent = await agentSocket(url, reg.apiKey);
  const event = await waiting;
  assert.equal(event.deviceId, reg.deviceId);
  assert.ok(event.seq > after);
  const empty = await admin(url, `/admin/events?after=${event.seq}&kind=poll&timeoutMs=50`);
  assert.deepEqual(empty.json.events, []);
  await agent.close();
});
