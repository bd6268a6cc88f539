'use strict';
// Test helpers: an in-process control plane, JSON requests and WebSocket clients that queue
// their messages so a test can await the next one.

const WebSocket = require('ws');
const { ControlPlane } = require('../lib/app');

const ADMIN = 'test-admin-token-0123456789abcdef';

async function startPlane(options = {}) {
  const plane = new ControlPlane({ adminToken: ADMIN, ...options });
  const url = await plane.listen(0);
  return { plane, url, close: () => plane.close() };
}

async function request(url, path, { method = 'GET', body, token, raw, headers = {} } = {}) {
  const init = { method, headers: { ...headers } };
  if (token) init.headers.authorization = `Bearer ${token}`;
  if (raw !== undefined) init.body = raw;
  else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  }
  const res = await fetch(url + path, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, text };
}

const admin = (url, path, options = {}) => request(url, path, { token: ADMIN, ...options });

function enrollmentBody(tokenValue, installationId = 'inst_a', extra = {}) {
  return {
    tokenValue, installationId, hostInstanceId: 'host_a', devicePlatform: 'linux', deviceLabel: 'pc-a', deviceName: 'pc-a', ...extra,
  };
}

// Issues a token for `tenantName` and redeems it for `installationId`; returns the registration.
async function enroll(url, tenantName = 'Acme MSP', installationId = 'inst_a') {
  const token = (await admin(url, '/admin/tokens', { method: 'POST', body: { tenantName } })).json.token;
  const redeemed = await request(url, '/api/public/enroll/redeem', { method: 'POST', body: enrollmentBody(token, installationId) });
  if (redeemed.status !== 200) throw new Error(`redeem failed: ${redeemed.text}`);
  return redeemed.json.registrations.find((r) => r.tenantName === tenantName);
}

class Client {
  constructor(ws) {
    this.ws = ws;
    this.queue = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      const waiter = this.waiters.shift();
      if (waiter) waiter(text);
      else this.queue.push(text);
    });
    ws.on('error', () => {});
  }

  static open(url, options = {}) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, options);
      const client = new Client(ws);
      ws.once('open', () => resolve(client));
      ws.once('unexpected-response', (req, res) => reject(Object.assign(new Error(`HTTP ${res.statusCode}`), { status: res.statusCode })));
      ws.once('error', reject);
    });
  }

  nextText(timeoutMs = 3000) {
    if (this.queue.length > 0) return Promise.resolve(this.queue.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for a message')), timeoutMs);
      this.waiters.push((text) => {
        clearTimeout(timer);
        resolve(text);
      });
    });
  }

  async next(timeoutMs) {
    return JSON.parse(await this.nextText(timeoutMs));
  }

  send(value) {
    this.ws.send(typeof value === 'string' ? value : JSON.stringify(value));
  }

  close() {
    this.ws.close();
    return this.closed;
  }
}

const wsUrl = (url) => url.replace(/^http/, 'ws');
const agentSocket = (url, apiKey) => Client.open(`${wsUrl(url)}/ws?token=${apiKey}`);
const technicianSocket = (url, query = '') => Client.open(`${wsUrl(url)}/technician/ws?token=${ADMIN}${query}`);

// Waits for the first event after `after` that matches the filter, through the admin long poll.
async function waitEvent(url, filter, after = 0) {
  const query = new URLSearchParams({ after: String(after), timeoutMs: '5000', ...filter });
  const reply = await admin(url, `/admin/events?${query}`);
  if (reply.json.events.length === 0) throw new Error(`no event matching ${JSON.stringify(filter)}`);
  return reply.json.events[0];
}

module.exports = { ADMIN, startPlane, request, admin, enrollmentBody, enroll, Client, agentSocket, technicianSocket, waitEvent };
