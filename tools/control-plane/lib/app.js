'use strict';
// Wires the store, the hub, the HTTP routes and the two WebSocket endpoints into one server.

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const { WebSocketServer } = require('ws');

const { EventLog } = require('./events');
const { Store } = require('./store');
const { Hub } = require('./hub');
const { preflight, redeem } = require('./enrollment');
const { handleAdmin } = require('./admin');
const { HttpError, readJson, sendJson, sendRaw, bearerToken, secretEquals } = require('./http-util');

const MAX_FRAME = 1024 * 1024;
const CONSOLE_DIR = path.join(__dirname, '..', '..', 'console');
const CONSOLE_FILE = /^\/([A-Za-z0-9_-]+\.(html|js|css))$/;
const CONTENT_TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8' };

// Splits a request target into a path with repeated slashes merged (a server URL that ends in
// "/" gives "//ws" or "//api/...") and its query.
function splitTarget(target) {
  const raw = typeof target === 'string' ? target : '/';
  const q = raw.indexOf('?');
  const pathname = (q < 0 ? raw : raw.slice(0, q)).replace(/\/{2,}/g, '/');
  const query = new URLSearchParams(q < 0 ? '' : raw.slice(q + 1));
  return { pathname, query };
}

function rejectUpgrade(socket, status, reason) {
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

class ControlPlane {
  constructor({ adminToken, tls = null, dataFile = null, publicUrl = null, log = () => {} }) {
    if (typeof adminToken !== 'string' || adminToken.length < 16) throw new Error('admin token must have at least 16 characters');
    this.adminToken = adminToken;
    this.tls = tls;
    this.configuredPublicUrl = publicUrl;
    this.log = log;
    this.events = new EventLog();
    this.store = new Store(dataFile);
    this.hub = new Hub({ store: this.store, events: this.events });
    this.iceReply = { status: 200, body: { iceServers: [] } };
    this.manifestReply = null; // null: the default manifest
    this.downloads = new Map();
    this.baseUrl = null;

    const handler = (req, res) => this.onRequest(req, res);
    this.server = tls ? https.createServer({ cert: tls.cert, key: tls.key }, handler) : http.createServer(handler);
    this.server.on('clientError', (err, socket) => {
      if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
      else socket.destroy();
    });
    this.agentWss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
    this.technicianWss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME });
    this.server.on('upgrade', (req, socket, head) => this.onUpgrade(req, socket, head));
  }

  publicUrl() {
    return this.configuredPublicUrl || this.baseUrl;
  }

  listen(port = 0, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, host, () => {
        this.server.off('error', reject);
        const address = this.server.address();
        const shownHost = address.family === 'IPv6' ? `[${address.address}]` : address.address;
        this.baseUrl = `${this.tls ? 'https' : 'http'}://${shownHost}:${address.port}`;
        resolve(this.baseUrl);
      });
    });
  }

  close() {
    this.events.cancelAll();
    this.hub.closeAll();
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  isAdmin(token) {
    return secretEquals(token, this.adminToken);
  }

  onUpgrade(req, socket, head) {
    socket.on('error', () => socket.destroy());
    const { pathname, query } = splitTarget(req.url);
    if (pathname === '/ws') {
      const registration = this.store.registrationByApiKey(query.get('token'));
      if (!registration) return rejectUpgrade(socket, 401, 'Unauthorized');
      this.agentWss.handleUpgrade(req, socket, head, (ws) => this.hub.attachAgent(ws, registration, req.socket.remoteAddress));
    } else if (pathname === '/technician/ws') {
      if (!this.isAdmin(query.get('token'))) return rejectUpgrade(socket, 401, 'Unauthorized');
      const sessionId = query.get('sessionId');
      if (sessionId && !this.hub.sessions.has(sessionId)) return rejectUpgrade(socket, 404, 'Not Found');
      this.technicianWss.handleUpgrade(req, socket, head, (ws) => this.hub.attachTechnician(ws, sessionId));
    } else {
      rejectUpgrade(socket, 404, 'Not Found');
    }
  }

  async onRequest(req, res) {
    req.on('error', () => {});
    res.on('error', () => {});
    try {
      const { pathname, query } = splitTarget(req.url);
      if (!(await this.route(req, res, pathname, query))) throw new HttpError(404, 'not found');
    } catch (err) {
      const status = err instanceof HttpError ? err.status : err instanceof URIError ? 400 : 500;
      if (status === 500) this.log(`internal error: ${err.stack || err}`);
      if (!res.headersSent) sendJson(res, status, { error: status === 500 ? 'internal error' : err.message });
      else res.destroy();
    }
  }

  requireAgent(req) {
    const registration = this.store.registrationByApiKey(bearerToken(req));
    if (!registration) throw new HttpError(401, 'Invalid or revoked API key');
    return registration;
  }

  async route(req, res, pathname, query) {
    const method = req.method;
    if (pathname.startsWith('/admin/')) {
      if (!this.isAdmin(bearerToken(req))) throw new HttpError(401, 'Admin token required');
      return handleAdmin(this, req, res, pathname, query);
    }
    if (method === 'POST' && pathname === '/api/public/enroll/preflight') {
      sendJson(res, 200, preflight(this.store, await readJson(req)));
      return true;
    }
    if (method === 'POST' && pathname === '/api/public/enroll/redeem') {
      const { created, response } = redeem(this.store, await readJson(req));
      if (created) this.events.record('enrolled', { deviceId: created.deviceId, registrationId: created.registrationId });
      sendJson(res, 200, response);
      return true;
    }
    if (method === 'GET' && pathname === '/api/host-agent/session-requests') {
      const registration = this.requireAgent(req);
      const failure = this.hub.pollFailureFor(registration);
      if (failure) {
        this.hub.notePoll(registration, failure.status, null);
        sendRaw(res, failure.status, failure.body, 'text/plain; charset=utf-8');
        return true;
      }
      const session = this.hub.claimPending(registration);
      this.hub.notePoll(registration, 200, session ? session.sessionId : null);
      sendJson(res, 200, { session: session ? { id: session.sessionId } : null });
      return true;
    }
    if (method === 'GET' && pathname === '/api/ice-servers') {
      this.requireAgent(req);
      this.sendCanned(res, this.iceReply);
      return true;
    }
    if (method === 'GET' && pathname === '/api/public/downloads/host-agent/manifest') {
      this.sendCanned(res, this.manifestReply || { status: 200, body: this.defaultManifest() });
      return true;
    }
    const download = /^\/api\/public\/downloads\/files\/([^/]+)$/.exec(pathname);
    if (method === 'GET' && download) {
      const name = decodeURIComponent(download[1]);
      const file = this.downloads.get(name);
      this.events.record('download', { name, found: Boolean(file) });
      if (!file) throw new HttpError(404, 'not found');
      if (query.get('chunked') === '1') {
        // Without a Content-Length, as a streaming server would send it.
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'cache-control': 'no-store' });
        for (let at = 0; at < file.bytes.length; at += 65536) res.write(file.bytes.subarray(at, at + 65536));
        res.end();
      } else {
        sendRaw(res, 200, file.bytes, 'application/octet-stream');
      }
      return true;
    }
    if (method === 'GET') return this.serveConsole(res, pathname === '/' ? '/index.html' : pathname);
    return false;
  }

  sendCanned(res, reply) {
    if (reply.rawBody !== undefined) sendRaw(res, reply.status, reply.rawBody);
    else sendJson(res, reply.status, reply.body);
  }

  defaultManifest() {
    return {
      version: '0.1.18',
      buildLabel: 'dev',
      platforms: {
        linux: {
          version: '0.1.18',
          format: 'deb',
          downloadUrl: `${this.publicUrl()}/api/public/downloads/files/zarnsupport-host-agent.deb`,
        },
      },
    };
  }

  serveConsole(res, pathname) {
    const match = CONSOLE_FILE.exec(pathname);
    if (!match) return false;
    let bytes;
    try {
      bytes = fs.readFileSync(path.join(CONSOLE_DIR, match[1]));
    } catch {
      return false;
    }
    res.writeHead(200, {
      'content-type': CONTENT_TYPES[match[2]],
      'content-length': bytes.length,
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
    });
    res.end(bytes);
    return true;
  }
}

module.exports = { ControlPlane, splitTarget };
