'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPlane, request, admin, enrollmentBody } = require('./helpers');

const preflight = (url, body) => request(url, '/api/public/enroll/preflight', { method: 'POST', body });
const redeem = (url, body) => request(url, '/api/public/enroll/redeem', { method: 'POST', body });
const newToken = async (url, body) => (await admin(url, '/admin/tokens', { method: 'POST', body })).json.token;

test('enrollment across tenants', async (t) => {
  const { url, close } = await startPlane();
  t.after(close);
  const acme = await newToken(url, { tenantId: 't-acme', tenantName: 'Acme', customerOrgId: 'org-1', customerOrgName: 'Org One' });
  const beta = await newToken(url, { tenantName: 'Beta MSP' });

  await t.test('first token enrolls a new installation', async () => {
    const pre = await preflight(url, enrollmentBody(acme));
    assert.equal(pre.status, 200);
    assert.deepEqual(pre.json, {
      action: 'enroll', installationFound: false, alreadyRegistered: false, existingRegistrationCount: 0,
      requestedTenantId: 't-acme', requestedTenantName: 'Acme', requestedCustomerOrgId: 'org-1', requestedCustomerOrgName: 'Org One',
    });
    const red = await redeem(url, enrollmentBody(acme));
    assert.equal(red.status, 200);
    assert.deepEqual(Object.keys(red.json), ['action', 'installationId', 'hostInstanceId', 'deviceName', 'registrations']);
    assert.equal(red.json.registrations.length, 1);
    const reg = red.json.registrations[0];
    assert.deepEqual(Object.keys(reg).sort(), ['addedAt', 'apiKey', 'customerOrgId', 'customerOrgName', 'deviceId', 'deviceLabel',
      'registrationId', 'state', 'tenantId', 'tenantName']);
    assert.match(reg.apiKey, /^[0-9a-f]{64}$/);
    assert.equal(reg.state, 'active');
    assert.equal(reg.customerOrgName, 'Org One');
  });

  await t.test('the same tenant again is already-registered and does not consume the token', async () => {
    const again = await newToken(url, { tenantId: 't-acme', tenantName: 'Acme' });
    const pre = await preflight(url, enrollmentBody(again));
    assert.equal(pre.json.action, 'already-registered');
    assert.equal(pre.json.alreadyRegistered, true);
    assert.equal(pre.json.existingRegistrationCount, 1);
    const red = await redeem(url, enrollmentBody(again, 'inst_other'));
    assert.equal(red.json.action, 'enroll', 'token still usable by another installation');
  });

  await t.test('a second tenant adds a registration and the redeem returns all of them', async () => {
    const pre = await preflight(url, enrollmentBody(beta));
    assert.equal(pre.json.action, 'add-registration');
    assert.equal(pre.json.installationFound, true);
    assert.equal(pre.json.requestedCustomerOrgId, null);
    const red = await redeem(url, enrollmentBody(beta, 'inst_a', { hostInstanceId: 'host_new' }));
    assert.equal(red.json.action, 'add-registration');
    assert.equal(red.json.hostInstanceId, 'host_new');
    assert.deepEqual(red.json.registrations.map((r) => r.tenantName), ['Acme', 'Beta MSP']);
    assert.notEqual(red.json.registrations[0].apiKey, red.json.registrations[1].apiKey);
  });

  await t.test('a redeemed token is refused for other installations', async () => {
    const pre = await preflight(url, enrollmentBody(beta, 'inst_z'));
    assert.equal(pre.status, 410);
    assert.equal((await redeem(url, enrollmentBody(beta, 'inst_z'))).status, 410);
  });

  await t.test('a revoked registration no longer counts as registered', async () => {
    const devices = (await admin(url, '/admin/devices')).json.devices;
    const acmeReg = devices.find((d) => d.installationId === 'inst_a' && d.tenantId === 't-acme');
    await admin(url, `/admin/registrations/${acmeReg.registrationId}/revoke`, { method: 'POST' });
    const fresh = await newToken(url, { tenantId: 't-acme', tenantName: 'Acme' });
    const red = await redeem(url, enrollmentBody(fresh));
    assert.equal(red.json.action, 'add-registration');
    assert.deepEqual(red.json.registrations.map((r) => r.state), ['revoked', 'active', 'active']);
  });

  await t.test('bad requests are refused without harm', async () => {
    const cases = [
      [{ raw: 'not json' }, 400],
      [{ raw: '[1,2]' }, 400],
      [{ body: { installationId: 'x' } }, 400],
      [{ body: enrollmentBody(42) }, 400],
      [{ body: enrollmentBody('ZARN-ENR-NOPE') }, 404],
      [{ body: enrollmentBody(acme, '') }, 400],
      [{ raw: 'x'.repeat(70 * 1024) }, 413],
    ];
    for (const [options, status] of cases) {
      const res = await request(url, '/api/public/enroll/redeem', { method: 'POST', ...options });
      assert.equal(res.status, status, JSON.stringify(options).slice(0, 80));
      assert.equal(typeof res.json.error, 'string');
    }
  });

  await t.test('a server URL with a trailing slash still reaches the endpoints', async () => {
    const token = await newToken(url, { tenantName: 'Slash' });
    const res = await request(url, '//api/public/enroll/preflight', { method: 'POST', body: enrollmentBody(token, 'inst_s') });
    assert.equal(res.json.action, 'enroll');
  });
});

test('state survives a restart with --data', async (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cp-data-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dataFile = path.join(dir, 'state.json');
  const first = await startPlane({ dataFile });
  const token = await newToken(first.url, { tenantName: 'Persist' });
  const reg = (await redeem(first.url, enrollmentBody(token))).json.registrations[0];
  await first.close();
  assert.equal(fs.statSync(dataFile).mode & 0o777, 0o600);

  const second = await startPlane({ dataFile });
  t.after(second.close);
  const polled = await request(second.url, '/api/host-agent/session-requests', { token: reg.apiKey });
  assert.equal(polled.status, 200);
  assert.equal((await preflight(second.url, enrollmentBody(token))).json.action, 'already-registered');
});
