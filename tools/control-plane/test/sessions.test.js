'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {
  ADMIN, Client, startPlane, request, admin, enroll, agentSocket, technicianSocket, waitEvent,
} = require('./helpers');

const poll = (url, apiKey) => request(url, '/api/host-agent/session-requests', { token: apiKey });

test('pushed session: request, join, relay both ways, end', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const agent = await agentSocket(url, reg.apiKey);
  const tech = await technicianSocket(url);

  tech.send({ type: 'session.start', deviceId: reg.deviceId });
  const created = await tech.next();
  assert.equal(created.type, 'session.created');
  assert.equal(created.delivery, 'push');
  const sessionId = created.sessionId;

  assert.deepEqual(await agent.next(), {
    type: 'session.request', sessionId, from: 'control-plane', to: 'host-agent', payload: { mode: 'unattended' },
  });

  // An offer sent before the join is held and delivered after the server's session.joined.
  tech.send({ type: 'session.offer', sessionId, payload: { sdp: 'v=0 offer' } });
  const join = { type: 'session.join', sessionId, from: 'host-agent', payload: { role: 'client', sessionId } };
  agent.send(join);
  assert.deepEqual(await tech.next(), join);
  assert.equal((await agent.next()).type, 'session.joined');
  assert.deepEqual(await agent.next(), {
    type: 'session.offer', sessionId, from: 'technician', to: 'host-agent', payload: { sdp: 'v=0 offer' },
  });

  const answerText = '{"type":"session.answer","sessionId":"' + sessionId + '","from":"host-agent","payload":{"sdp":"v=0 answer","type":"answer"}}';
  agent.send(answerText);
  assert.equal(await tech.nextText(), answerText, 'relayed verbatim');

  tech.send({ type: 'session.ice-candidate', sessionId, payload: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 } });
  assert.equal((await agent.next()).payload.candidate, 'candidate:1');

  tech.send({ type: 'session.ended', sessionId, payload: { reason: 'technician-ended' } });
  assert.deepEqual((await agent.next()).payload, { reason: 'technician-ended' });
  assert.equal((await admin(url, `/admin/sessions/${sessionId}`)).json.state, 'ended');

  const recorded = (await admin(url, `/admin/sessions/${sessionId}/messages?direction=from-agent`)).json.messages;
  assert.deepEqual(recorded.map((m) => m.message.type), ['session.join', 'session.answer']);
  await agent.close();
  await tech.close();
});

test('durable poll hands out pending requests oldest first, once each', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const other = await enroll(url, 'Other', 'inst_b');

  assert.deepEqual((await poll(url, reg.apiKey)).json, { session: null });
  const first = (await admin(url, '/admin/sessions', { method: 'POST', body: { deviceId: reg.deviceId } })).json;
  const second = (await admin(url, '/admin/sessions', { method: 'POST', body: { deviceId: reg.deviceId, delivery: 'poll' } })).json;
  assert.equal(first.delivery, 'poll', 'auto falls back to the poll when the device is not connected');

  assert.deepEqual((await poll(url, other.apiKey)).json, { session: null }, 'other devices see nothing');
  assert.deepEqual((await poll(url, reg.apiKey)).json, { session: { id: first.sessionId } });
  assert.deepEqual((await poll(url, reg.apiKey)).json, { session: { id: second.sessionId } });
  assert.deepEqual((await poll(url, reg.apiKey)).json, { session: null });
  assert.equal((await admin(url, `/admin/sessions/${first.sessionId}`)).json.state, 'claimed');

  // A push-only request for a device without a socket is refused.
  const refused = await admin(url, '/admin/sessions', { method: 'POST', body: { deviceId: reg.deviceId, delivery: 'push' } });
  assert.equal(refused.status, 409);

  // Injected poll failures, for one device only.
  await admin(url, '/admin/poll-failure', { method: 'PUT', body: { status: 503, body: 'maintenance', deviceId: reg.deviceId } });
  const failed = await poll(url, reg.apiKey);
  assert.equal(failed.status, 503);
  assert.equal(failed.text, 'maintenance');
  assert.equal((await poll(url, other.apiKey)).status, 200);
  await admin(url, '/admin/poll-failure', { method: 'DELETE' });
  assert.equal((await poll(url, reg.apiKey)).status, 200);
  const device = (await admin(url, '/admin/devices')).json.devices.find((d) => d.deviceId === reg.deviceId);
  assert.equal(device.pollCount, 6);

  for (const token of [undefined, 'nope', other.apiKey.toUpperCase()]) {
    assert.equal((await poll(url, token)).status, 401);
  }
});

test('agent credentials: unknown keys, revocation and dropped sockets', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);

  await assert.rejects(agentSocket(url, 'f'.repeat(64)), { status: 401 });
  const wsBase = url.replace(/^http/, 'ws');
  await assert.rejects(Client.open(`${wsBase}/technician/ws?token=wrong`), { status: 401 });
  await assert.rejects(Client.open(`${wsBase}/technician/ws?token=${ADMIN}&sessionId=sess_none`), { status: 404 });
  await assert.rejects(Client.open(`${wsBase}/elsewhere`), { status: 404 });

  const agent = await agentSocket(url, reg.apiKey);
  await waitEvent(url, { kind: 'agent-connected', deviceId: reg.deviceId });
  const dropped = await admin(url, `/admin/devices/${reg.deviceId}/drop`, { method: 'POST' });
  assert.deepEqual(dropped.json, { dropped: 1 });
  assert.equal(await agent.closed, 1006, 'terminated without a close frame');

  const again = await agentSocket(url, reg.apiKey);
  const sent = await admin(url, `/admin/devices/${reg.deviceId}/send`, { method: 'POST', body: { text: 'raw text' } });
  assert.equal(sent.json.sent, 1);
  assert.equal(await again.nextText(), 'raw text');

  const revoked = await admin(url, `/admin/registrations/${reg.registrationId}/revoke`, { method: 'POST' });
  assert.deepEqual(revoked.json, { revoked: true, closed: 1 });
  assert.equal(await again.closed, 4001);
  await assert.rejects(agentSocket(url, reg.apiKey), { status: 401 });
  assert.equal((await poll(url, reg.apiKey)).status, 401);
});

test('disconnects end the session on the other side; agents cannot touch other devices', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const reg = await enroll(url);
  const intruderReg = await enroll(url, 'Intruder', 'inst_x');
  const agent = await agentSocket(url, reg.apiKey);
  const intruder = await agentSocket(url, intruderReg.apiKey);

  const startSession = async () => {
    const tech = await technicianSocket(url);
    tech.send({ type: 'session.start', deviceId: reg.deviceId, delivery: 'push' });
    const { sessionId } = await tech.next();
    await agent.next(); // session.request
    agent.send({ type: 'session.join', sessionId, from: 'host-agent', payload: { role: 'client', sessionId } });
    await tech.next(); // session.join
    await agent.next(); // session.joined
    return { tech, sessionId };
  };

  const one = await startSession();
  intruder.send({ type: 'session.ended', sessionId: one.sessionId, from: 'host-agent', payload: { reason: 'host-ended' } });
  const event = await waitEvent(url, { kind: 'agent-message', deviceId: intruderReg.deviceId });
  assert.equal(event.routed, false);
  assert.equal((await admin(url, `/admin/sessions/${one.sessionId}`)).json.state, 'joined');

  await one.tech.close();
  assert.deepEqual(await agent.next(), {
    type: 'session.ended', sessionId: one.sessionId, from: 'technician', to: 'host-agent', payload: { reason: 'technician-disconnected' },
  });

  // A host that joins after the technician gave up is told the session is over.
  const early = await technicianSocket(url);
  early.send({ type: 'session.start', deviceId: reg.deviceId, delivery: 'push' });
  const late = (await early.next()).sessionId;
  await agent.next(); // session.request
  early.send({ type: 'session.ended', sessionId: late, payload: { reason: 'technician-cancelled' } });
  await waitEvent(url, { kind: 'session-state', sessionId: late, state: 'ended' });
  agent.send({ type: 'session.join', sessionId: late, from: 'host-agent', payload: { role: 'client', sessionId: late } });
  assert.deepEqual(await agent.next(), {
    type: 'session.ended', sessionId: late, from: 'control-plane', to: 'host-agent', payload: { reason: 'technician-cancelled' },
  });
  await early.close();

  const two = await startSession();
  await admin(url, `/admin/devices/${reg.deviceId}/drop`, { method: 'POST' });
  assert.deepEqual(await two.tech.next(), {
    type: 'session.ended', sessionId: two.sessionId, from: 'control-plane', payload: { reason: 'agent-disconnected' },
  });
  await two.tech.close();
  await intruder.close();
});
