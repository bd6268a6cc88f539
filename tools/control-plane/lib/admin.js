'use strict';
// The admin API used by tests, scripts and the console page (bearer admin token).

const crypto = require('node:crypto');
const { HttpError, readBody, readJson, sendJson, optionalString, requiredString } = require('./http-util');
const { publicRegistration } = require('./enrollment');
const { sessionView } = require('./hub');
const { randomHex } = require('./store');

const DOWNLOAD_LIMIT = 64 * 1024 * 1024;
const DOWNLOAD_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$/;
const RELEASE_VERSION = /^[0-9A-Za-z.+-]{1,64}$/;
const PACKAGE_FORMAT = /^[A-Za-z0-9]{1,16}$/;

function deviceView(cp, r) {
  const inst = cp.store.installation(r.installationId);
  const stats = cp.hub.pollStats.get(r.deviceId) || { count: 0, lastPollAt: null };
  return {
    deviceId: r.deviceId,
    registrationId: r.registrationId,
    installationId: r.installationId,
    hostInstanceId: inst ? inst.hostInstanceId : '',
    deviceName: inst ? inst.deviceName : '',
    deviceLabel: r.deviceLabel,
    tenantId: r.tenantId,
    tenantName: r.tenantName,
    customerOrgId: r.customerOrgId,
    customerOrgName: r.customerOrgName,
    state: r.state,
    addedAt: r.addedAt,
    connections: cp.hub.agentConnectionsOf(r.deviceId).length,
    pollCount: stats.count,
    lastPollAt: stats.lastPollAt,
  };
}

// A configured canned reply: {"status"?, "body": json} or {"status"?, "rawBody": "text"}.
function cannedReply(body) {
  const status = body.status === undefined ? 200 : body.status;
  if (!Number.isInteger(status) || status < 100 || status > 599) throw new HttpError(400, 'status must be an HTTP status');
  if (body.rawBody !== undefined) {
    if (typeof body.rawBody !== 'string') throw new HttpError(400, 'rawBody must be a string');
    return { status, rawBody: body.rawBody };
  }
  if (body.body === undefined) throw new HttpError(400, 'body or rawBody is required');
  return { status, body: body.body };
}

// Stores an uploaded package and returns its public URL and digest.
function storeDownload(cp, name, bytes) {
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  cp.downloads.set(name, { bytes, sha256 });
  return { url: `${cp.publicUrl()}/api/public/downloads/files/${name}`, sha256, size: bytes.length };
}

// A detached Ed25519 signature: Base64 of exactly 64 bytes.
function releaseSignature(text) {
  if (text === null) return undefined;
  const bytes = /^[A-Za-z0-9+/]+={0,2}$/.test(text) ? Buffer.from(text, 'base64') : null;
  if (!bytes || bytes.length !== 64 || bytes.toString('base64') !== text) {
    throw new HttpError(400, 'signature must be the Base64 of a 64-byte Ed25519 signature');
  }
  return text;
}

// Publishes one platform's package as the release the manifest offers (the version the package
// was built with, e.g. `ZARN_PACKAGE_VERSION=0.1.19 scripts/package`), with its detached
// signature when one is given (the `.sig` file scripts/package writes with a signing key).
async function publishRelease(cp, req, platform, query) {
  const version = query.get('version');
  const format = query.get('format') || 'deb';
  const signature = releaseSignature(query.get('signature'));
  if (!/^[a-z0-9]{1,32}$/.test(platform)) throw new HttpError(400, 'Invalid platform');
  if (!version || !RELEASE_VERSION.test(version)) throw new HttpError(400, 'version must be a release version');
  if (!PACKAGE_FORMAT.test(format)) throw new HttpError(400, 'format must be letters and digits');
  const bytes = await readBody(req, DOWNLOAD_LIMIT);
  if (bytes.length === 0) throw new HttpError(400, 'The package is empty');
  const name = `zarnsupport-host-agent_${version.replace(/\+/g, '_')}_${platform}.${format}`;
  const stored = storeDownload(cp, name, bytes);
  const entry = { version, format, downloadUrl: stored.url, sha256: stored.sha256 };
  if (signature !== undefined) entry.signature = signature;
  const manifest = { version, buildLabel: `v${version} dev`, platforms: { [platform]: entry } };
  cp.manifestReply = { status: 200, body: manifest };
  return { ...stored, manifest };
}

function requireDevice(cp, deviceId) {
  const registration = cp.store.registrationByDeviceId(deviceId);
  if (!registration) throw new HttpError(404, 'Unknown device');
  return registration;
}

function requireSession(cp, sessionId) {
  const session = cp.hub.sessions.get(sessionId);
  if (!session) throw new HttpError(404, 'Unknown session');
  return session;
}

const routes = [
  ['GET', /^\/admin\/health$/, async () => ({ ok: true })],

  ['POST', /^\/admin\/tokens$/, async (cp, req) => {
    const body = await readJson(req);
    const ttl = body.ttlSeconds;
    if (ttl !== undefined && ttl !== null && !(Number.isInteger(ttl) && ttl > 0)) throw new HttpError(400, 'ttlSeconds must be a positive integer');
    const token = cp.store.createToken({
      tenantId: optionalString(body, 'tenantId'),
      tenantName: requiredString(body, 'tenantName'),
      customerOrgId: optionalString(body, 'customerOrgId'),
      customerOrgName: optionalString(body, 'customerOrgName'),
      ttlSeconds: ttl || null,
    });
    return {
      token: token.token, tenantId: token.tenantId, tenantName: token.tenantName,
      customerOrgId: token.customerOrgId, customerOrgName: token.customerOrgName, expiresAt: token.expiresAt,
    };
  }],

  ['GET', /^\/admin\/tokens$/, async (cp) => ({
    tokens: [...cp.store.tokens.values()].map((t) => ({
      tokenPrefix: t.token.slice(0, 13), tenantId: t.tenantId, tenantName: t.tenantName,
      redeemed: t.redeemedAt !== null, expiresAt: t.expiresAt,
    })),
  })],

  ['POST', /^\/admin\/registrations$/, async (cp, req) => {
    const body = await readJson(req);
    const tenantName = requiredString(body, 'tenantName');
    const registration = cp.store.addRegistration({
      installationId: optionalString(body, 'installationId') || `inst_${randomHex(8)}`,
      hostInstanceId: optionalString(body, 'hostInstanceId') || `host_${randomHex(8)}`,
      deviceName: optionalString(body, 'deviceName') || 'test-device',
      deviceLabel: optionalString(body, 'deviceName') || 'test-device',
      tenantId: optionalString(body, 'tenantId') || `tenant-${randomHex(4)}`,
      tenantName,
      customerOrgId: optionalString(body, 'customerOrgId'),
      customerOrgName: optionalString(body, 'customerOrgName'),
    });
    cp.events.record('enrolled', { deviceId: registration.deviceId, registrationId: registration.registrationId });
    return { ...publicRegistration(registration), installationId: registration.installationId };
  }],

  ['POST', /^\/admin\/registrations\/([^/]+)\/revoke$/, async (cp, req, [id]) => {
    const registration = cp.store.revoke(id);
    if (!registration) throw new HttpError(404, 'Unknown registration');
    const closed = cp.hub.dropDevice(registration.deviceId, 'close', 4001, 'registration revoked');
    return { revoked: true, closed };
  }],

  ['GET', /^\/admin\/devices$/, async (cp) => ({
    devices: [...cp.store.registrations.values()].map((r) => deviceView(cp, r)),
  })],

  ['GET', /^\/admin\/connections$/, async (cp) => ({
    connections: [...cp.hub.agents.values()].map((c) => ({
      connectionId: c.id, deviceId: c.deviceId, registrationId: c.registrationId,
      connectedAt: c.connectedAt, remoteAddress: c.remoteAddress,
    })),
  })],

  ['POST', /^\/admin\/devices\/([^/]+)\/drop$/, async (cp, req, [deviceId]) => {
    requireDevice(cp, deviceId);
    const body = await readJson(req);
    const mode = body.mode === undefined ? 'terminate' : body.mode;
    if (mode !== 'terminate' && mode !== 'close') throw new HttpError(400, 'mode must be terminate or close');
    return { dropped: cp.hub.dropDevice(deviceId, mode) };
  }],

  ['POST', /^\/admin\/devices\/([^/]+)\/send$/, async (cp, req, [deviceId]) => {
    requireDevice(cp, deviceId);
    const body = await readJson(req);
    if (typeof body.text === 'string') return { sent: cp.hub.sendToDevice(deviceId, body.text) };
    if (body.message === undefined) throw new HttpError(400, 'message or text is required');
    return { sent: cp.hub.sendToDevice(deviceId, body.message) };
  }],

  ['GET', /^\/admin\/devices\/([^/]+)\/messages$/, async (cp, req, [deviceId]) => {
    requireDevice(cp, deviceId);
    return { messages: cp.hub.deviceLogs.get(deviceId) || [] };
  }],

  ['POST', /^\/admin\/sessions$/, async (cp, req) => {
    const body = await readJson(req);
    const session = cp.hub.createSession(requiredString(body, 'deviceId'), body.delivery === undefined ? 'auto' : body.delivery);
    return { sessionId: session.sessionId, deviceId: session.deviceId, delivery: session.delivery };
  }],

  ['GET', /^\/admin\/sessions$/, async (cp) => ({ sessions: [...cp.hub.sessions.values()].map(sessionView) })],

  ['GET', /^\/admin\/sessions\/([^/]+)$/, async (cp, req, [id]) => sessionView(requireSession(cp, id))],

  ['GET', /^\/admin\/sessions\/([^/]+)\/messages$/, async (cp, req, [id], query) => {
    const session = requireSession(cp, id);
    const direction = query.get('direction');
    return { messages: session.messages.filter((m) => !direction || m.direction === direction) };
  }],

  ['POST', /^\/admin\/sessions\/([^/]+)\/send$/, async (cp, req, [id]) => {
    const session = requireSession(cp, id);
    const body = await readJson(req);
    const type = requiredString(body, 'type');
    return { outcome: cp.hub.deliverToAgent(session, type, body.payload) };
  }],

  ['PUT', /^\/admin\/poll-failure$/, async (cp, req) => {
    const body = await readJson(req);
    if (!Number.isInteger(body.status) || body.status < 100 || body.status > 599) throw new HttpError(400, 'status must be an HTTP status');
    cp.hub.pollFailure = {
      status: body.status,
      body: optionalString(body, 'body', { maxLength: 4096 }) || 'poll failure injected by the admin API',
      deviceId: optionalString(body, 'deviceId'),
    };
    return { ok: true };
  }],

  ['DELETE', /^\/admin\/poll-failure$/, async (cp) => {
    cp.hub.pollFailure = null;
    return { ok: true };
  }],

  ['PUT', /^\/admin\/ice-servers$/, async (cp, req) => {
    cp.iceReply = cannedReply(await readJson(req));
    return { ok: true };
  }],

  // What the agents are told, for the console's own peer connection.
  ['GET', /^\/admin\/ice-servers$/, async (cp) => cp.iceReply],

  ['PUT', /^\/admin\/manifest$/, async (cp, req) => {
    cp.manifestReply = cannedReply(await readJson(req));
    return { ok: true };
  }],

  ['PUT', /^\/admin\/downloads\/([^/]+)$/, async (cp, req, [name]) => {
    if (!DOWNLOAD_NAME.test(name)) throw new HttpError(400, 'Invalid download name');
    return storeDownload(cp, name, await readBody(req, DOWNLOAD_LIMIT));
  }],

  ['PUT', /^\/admin\/releases\/([^/]+)$/, async (cp, req, [platform], query) => publishRelease(cp, req, platform, query)],

  ['GET', /^\/admin\/events$/, async (cp, req, params, query) => {
    const after = Number(query.get('after') || 0);
    const filter = {
      kind: query.get('kind'), deviceId: query.get('deviceId'), sessionId: query.get('sessionId'), type: query.get('type'), state: query.get('state'),
    };
    const events = await cp.events.wait(Number.isFinite(after) ? after : 0, filter, query.get('timeoutMs'));
    return { events, lastSeq: cp.events.lastSeq };
  }],
];

async function handleAdmin(cp, req, res, pathname, query) {
  for (const [method, pattern, handler] of routes) {
    const match = pattern.exec(pathname);
    if (!match) continue;
    if (req.method !== method) continue;
    const params = match.slice(1).map((p) => decodeURIComponent(p));
    sendJson(res, 200, await handler(cp, req, params, query));
    return true;
  }
  return false;
}

module.exports = { handleAdmin };
