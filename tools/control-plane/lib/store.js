'use strict';
// Tokens, installations and registrations, optionally persisted to a JSON file (mode 0600:
// it holds API keys, which the redeem must be able to return).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

function randomHex(bytes) {
  return crypto.randomBytes(bytes).toString('hex');
}

function slug(text) {
  const s = String(text).toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return s.slice(0, 48) || 'tenant';
}

class Store {
  constructor(dataFile = null) {
    this.dataFile = dataFile;
    this.tokens = new Map(); // token value -> token record
    this.installations = new Map(); // installationId -> { installationId, hostInstanceId, deviceName, registrationIds }
    this.registrations = new Map(); // registrationId -> registration
    this.byDeviceId = new Map();
    this.byApiKey = new Map();
    if (dataFile) this.load();
  }

  createToken({ tenantId, tenantName, customerOrgId = null, customerOrgName = null, ttlSeconds = null }) {
    const token = `ZARN-ENR-${randomHex(16).toUpperCase()}`;
    const record = {
      token,
      tenantId: tenantId || `tenant-${slug(tenantName)}`,
      tenantName,
      customerOrgId: customerOrgId || null,
      customerOrgName: customerOrgName || null,
      createdAt: new Date().toISOString(),
      expiresAt: ttlSeconds ? new Date(Date.now() + ttlSeconds * 1000).toISOString() : null,
      redeemedAt: null,
    };
    this.tokens.set(token, record);
    this.save();
    return record;
  }

  findToken(value) {
    return this.tokens.get(value) || null;
  }

  tokenExpired(record, now = Date.now()) {
    return record.expiresAt !== null && Date.parse(record.expiresAt) <= now;
  }

  consumeToken(record) {
    record.redeemedAt = new Date().toISOString();
    this.save();
  }

  installation(installationId) {
    return this.installations.get(installationId) || null;
  }

  registrationsOf(installationId) {
    const inst = this.installation(installationId);
    if (!inst) return [];
    return inst.registrationIds.map((id) => this.registrations.get(id)).filter(Boolean);
  }

  activeRegistrationFor(installationId, tenantId) {
    return this.registrationsOf(installationId).find((r) => r.tenantId === tenantId && r.state !== 'revoked') || null;
  }

  // Creates the installation on first use and adds one active registration to it.
  addRegistration({ installationId, hostInstanceId, deviceName, deviceLabel, tenantId, tenantName,
    customerOrgId = null, customerOrgName = null }) {
    let inst = this.installations.get(installationId);
    if (!inst) {
      inst = { installationId, hostInstanceId, deviceName, registrationIds: [] };
      this.installations.set(installationId, inst);
    }
    if (hostInstanceId) inst.hostInstanceId = hostInstanceId;
    if (deviceName) inst.deviceName = deviceName;
    const registration = {
      registrationId: `reg_${randomHex(8)}`,
      installationId,
      tenantId,
      tenantName,
      customerOrgId: customerOrgId || '',
      customerOrgName: customerOrgName || null,
      deviceId: `dev_${randomHex(8)}`,
      apiKey: randomHex(32),
      deviceLabel: deviceLabel || deviceName || '',
      state: 'active',
      addedAt: new Date().toISOString(),
    };
    inst.registrationIds.push(registration.registrationId);
    this.index(registration);
    this.save();
    return registration;
  }

  index(registration) {
    this.registrations.set(registration.registrationId, registration);
    this.byDeviceId.set(registration.deviceId, registration);
    this.byApiKey.set(registration.apiKey, registration);
  }

  registrationByApiKey(apiKey) {
    if (typeof apiKey !== 'string' || apiKey.length === 0) return null;
    const registration = this.byApiKey.get(apiKey);
    return registration && registration.state !== 'revoked' ? registration : null;
  }

  registrationByDeviceId(deviceId) {
    return this.byDeviceId.get(deviceId) || null;
  }

  revoke(registrationId) {
    const registration = this.registrations.get(registrationId);
    if (!registration) return null;
    registration.state = 'revoked';
    this.save();
    return registration;
  }

  load() {
    let text;
    try {
      text = fs.readFileSync(this.dataFile, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw err;
    }
    const data = JSON.parse(text);
    for (const t of data.tokens || []) this.tokens.set(t.token, t);
    for (const i of data.installations || []) this.installations.set(i.installationId, i);
    for (const r of data.registrations || []) this.index(r);
  }

  save() {
    if (!this.dataFile) return;
    const data = {
      tokens: [...this.tokens.values()],
      installations: [...this.installations.values()],
      registrations: [...this.registrations.values()],
    };
    const tmp = path.join(path.dirname(this.dataFile), `.${path.basename(this.dataFile)}.${process.pid}.tmp`);
    fs.writeFileSync(tmp, JSON.stringify(data, null, 2), { mode: 0o600 });
    fs.renameSync(tmp, this.dataFile);
  }
}

module.exports = { Store, randomHex, slug };
