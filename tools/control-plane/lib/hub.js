'use strict';
// Live state: agent sockets, technician sockets, sessions and the relay between them.

const WebSocket = require('ws');
const { HttpError } = require('./http-util');
const { parseEnvelope, parseJsonObject, envelope } = require('./envelope');
const { randomHex } = require('./store');

const MAX_LOG = 2000;
const MAX_HELD = 256;
const PENDING_TTL_MS = 10 * 60 * 1000;
const MAX_SESSIONS = 5000;
const TECHNICIAN_TYPES = new Set(['session.offer', 'session.ice-candidate', 'session.ended']);
const DELIVERIES = new Set(['auto', 'push', 'poll']);

function pushBounded(list, item) {
  list.push(item);
  if (list.length > MAX_LOG) list.splice(0, list.length - MAX_LOG);
}

function isOpen(ws) {
  return ws && ws.readyState === WebSocket.OPEN;
}

class Hub {
  constructor({ store, events }) {
    this.store = store;
    this.events = events;
    this.agents = new Map(); // connectionId -> { id, ws, deviceId, registrationId, connectedAt, remoteAddress }
    this.sessions = new Map(); // sessionId -> session
    this.deviceLogs = new Map(); // deviceId -> [{ direction, at, connectionId, message | text }]
    this.pollStats = new Map(); // deviceId -> { count, lastPollAt }
    this.pollFailure = null; // { status, body, deviceId }
    this.technicianSockets = new Set();
  }

  // ----- agents -----

  attachAgent(ws, registration, remoteAddress) {
    const conn = {
      id: `conn_${randomHex(6)}`,
      ws,
      deviceId: registration.deviceId,
      registrationId: registration.registrationId,
      connectedAt: new Date().toISOString(),
      remoteAddress: remoteAddress || '',
    };
    this.agents.set(conn.id, conn);
    ws.on('error', () => {}); // protocol errors close the socket; 'close' does the cleanup
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      this.onAgentText(conn, data.toString('utf8'));
    });
    ws.on('close', () => this.onAgentClosed(conn));
    this.events.record('agent-connected', { deviceId: conn.deviceId, connectionId: conn.id });
    return conn;
  }

  agentConnectionsOf(deviceId) {
    return [...this.agents.values()].filter((c) => c.deviceId === deviceId && isOpen(c.ws));
  }

  deviceLog(deviceId) {
    let log = this.deviceLogs.get(deviceId);
    if (!log) {
      log = [];
      this.deviceLogs.set(deviceId, log);
    }
    return log;
  }

  onAgentText(conn, text) {
    const at = new Date().toISOString();
    const message = parseEnvelope(text);
    if (!message) {
      pushBounded(this.deviceLog(conn.deviceId), { direction: 'from-agent', at, connectionId: conn.id, text: text.slice(0, 4096) });
      this.events.record('agent-invalid', { deviceId: conn.deviceId, connectionId: conn.id });
      return;
    }
    const entry = { direction: 'from-agent', at, connectionId: conn.id, message };
    pushBounded(this.deviceLog(conn.deviceId), entry);
    const session = this.sessions.get(message.sessionId);
    // An agent may only speak for sessions of its own device.
    const routed = session && session.deviceId === conn.deviceId;
    if (routed) pushBounded(session.messages, entry);
    this.events.record('agent-message', {
      deviceId: conn.deviceId, connectionId: conn.id, sessionId: message.sessionId, type: message.type, routed: Boolean(routed), message,
    });
    if (!routed) return;

    if (message.type === 'session.join' && session.state === 'ended') {
      // The technician left before the host joined: tell the host so its session ends too.
      this.sendToAgentConnection(conn, session,
        envelope('session.ended', session.sessionId, 'control-plane', { reason: session.endReason || 'session-ended' }, 'host-agent'));
    } else if (message.type === 'session.join') {
      session.agentConnectionId = conn.id;
      this.setState(session, 'joined');
      this.sendToAgentConnection(conn, session, envelope('session.joined', session.sessionId, 'control-plane', { sessionId: session.sessionId }, 'host-agent'));
      const held = session.held;
      session.held = [];
      for (const m of held) this.sendToAgentConnection(conn, session, m);
    } else if (message.type === 'session.ended') {
      const reason = message.payload && typeof message.payload.reason === 'string' ? message.payload.reason : null;
      this.endSession(session, reason);
    }
    for (const tech of session.technicians) {
      if (isOpen(tech)) tech.send(text);
    }
  }

  onAgentClosed(conn) {
    this.agents.delete(conn.id);
    this.events.record('agent-disconnected', { deviceId: conn.deviceId, connectionId: conn.id });
    for (const session of this.sessions.values()) {
      if (session.agentConnectionId !== conn.id || session.state === 'ended') continue;
      this.endSession(session, 'agent-disconnected');
      const notice = JSON.stringify(envelope('session.ended', session.sessionId, 'control-plane', { reason: 'agent-disconnected' }));
      for (const tech of session.technicians) if (isOpen(tech)) tech.send(notice);
    }
  }

  sendToAgentConnection(conn, session, message) {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    const entry = { direction: 'to-agent', at: new Date().toISOString(), connectionId: conn.id };
    if (typeof message === 'string') entry.text = text;
    else entry.message = message;
    pushBounded(this.deviceLog(conn.deviceId), entry);
    if (session) pushBounded(session.messages, entry);
    conn.ws.send(text);
  }

  // Sends a raw text or message to every open socket of the device.
  sendToDevice(deviceId, message) {
    const conns = this.agentConnectionsOf(deviceId);
    for (const conn of conns) this.sendToAgentConnection(conn, null, message);
    return conns.length;
  }

  dropDevice(deviceId, mode = 'terminate', code = 1001, reason = '') {
    const conns = this.agentConnectionsOf(deviceId);
    for (const conn of conns) {
      if (mode === 'close') conn.ws.close(code, reason);
      else conn.ws.terminate();
    }
    return conns.length;
  }

  // ----- sessions -----

  createSession(deviceId, delivery = 'auto') {
    if (!DELIVERIES.has(delivery)) throw new HttpError(400, 'delivery must be auto, push or poll');
    const registration = this.store.registrationByDeviceId(deviceId);
    if (!registration) throw new HttpError(404, 'Unknown device');
    if (registration.state === 'revoked') throw new HttpError(409, 'Device registration is revoked');
    const conns = this.agentConnectionsOf(deviceId);
    if (delivery === 'push' && conns.length === 0) throw new HttpError(409, 'Device is not connected');
    const useful = delivery === 'poll' || conns.length === 0 ? 'poll' : 'push';
    const session = {
      sessionId: `sess_${randomHex(12)}`,
      deviceId,
      registrationId: registration.registrationId,
      delivery: useful,
      state: useful === 'poll' ? 'pending' : 'requested',
      endReason: null,
      createdAt: new Date().toISOString(),
      agentConnectionId: null,
      technicians: new Set(),
      held: [],
      messages: [],
    };
    this.sessions.set(session.sessionId, session);
    this.forgetOldSessions();
    this.events.record('session-created', { deviceId, sessionId: session.sessionId, delivery: useful });
    if (useful === 'push') {
      const conn = conns[conns.length - 1];
      this.sendToAgentConnection(conn, session,
        envelope('session.request', session.sessionId, 'control-plane', { mode: 'unattended' }, 'host-agent'));
    }
    return session;
  }

  // Keeps memory bounded: drops the oldest ended sessions (insertion order is creation order).
  forgetOldSessions() {
    for (const [id, session] of this.sessions) {
      if (this.sessions.size <= MAX_SESSIONS) return;
      if (session.state === 'ended' && session.technicians.size === 0) this.sessions.delete(id);
    }
  }

  setState(session, state) {
    session.state = state;
    this.events.record('session-state', { deviceId: session.deviceId, sessionId: session.sessionId, state });
  }

  endSession(session, reason) {
    if (session.state === 'ended') return;
    session.endReason = reason;
    session.held = [];
    this.setState(session, 'ended');
  }

  // The durable poll: returns the oldest pending request of the device and marks it claimed.
  claimPending(registration) {
    const now = Date.now();
    let oldest = null;
    for (const session of this.sessions.values()) {
      if (session.deviceId !== registration.deviceId || session.state !== 'pending') continue;
      if (now - Date.parse(session.createdAt) > PENDING_TTL_MS) {
        this.endSession(session, 'expired');
        continue;
      }
      if (!oldest) oldest = session;
    }
    if (oldest) this.setState(oldest, 'claimed');
    return oldest;
  }

  notePoll(registration, status, claimedId) {
    const stats = this.pollStats.get(registration.deviceId) || { count: 0, lastPollAt: null };
    stats.count += 1;
    stats.lastPollAt = new Date().toISOString();
    this.pollStats.set(registration.deviceId, stats);
    this.events.record('poll', { deviceId: registration.deviceId, status, claimed: claimedId });
  }

  pollFailureFor(registration) {
    const failure = this.pollFailure;
    if (!failure) return null;
    if (failure.deviceId && failure.deviceId !== registration.deviceId) return null;
    return failure;
  }

  // Delivers a technician-side message to the agent socket that joined, or holds it until the join.
  deliverToAgent(session, type, payload) {
    const message = envelope(type, session.sessionId, 'technician', payload, 'host-agent');
    if (type === 'session.ended') {
      const reason = payload && typeof payload.reason === 'string' ? payload.reason : null;
      const conn = this.agents.get(session.agentConnectionId);
      this.endSession(session, reason);
      if (conn && isOpen(conn.ws)) this.sendToAgentConnection(conn, session, message);
      return 'sent';
    }
    if (session.state === 'ended') return 'ended';
    const conn = this.agents.get(session.agentConnectionId);
    if (session.state === 'joined' && conn && isOpen(conn.ws)) {
      this.sendToAgentConnection(conn, session, message);
      return 'sent';
    }
    if (session.held.length >= MAX_HELD) return 'dropped';
    session.held.push(message);
    return 'held';
  }

  // ----- technicians -----

  attachTechnician(ws, sessionId = null) {
    const tech = { ws, sessions: new Set() };
    this.technicianSockets.add(ws);
    ws.on('error', () => {});
    ws.on('message', (data, isBinary) => {
      if (isBinary) return reply(ws, { type: 'error', error: 'binary frames are not supported' });
      this.onTechnicianText(tech, data.toString('utf8'));
    });
    ws.on('close', () => this.onTechnicianClosed(tech));
    if (sessionId) this.bindTechnician(tech, this.sessions.get(sessionId), 'session.attached');
    return tech;
  }

  bindTechnician(tech, session, replyType) {
    session.technicians.add(tech.ws);
    tech.sessions.add(session.sessionId);
    reply(tech.ws, { type: replyType, sessionId: session.sessionId, deviceId: session.deviceId, delivery: session.delivery, state: session.state });
  }

  onTechnicianText(tech, text) {
    const message = parseJsonObject(text);
    if (!message || typeof message.type !== 'string') return reply(tech.ws, { type: 'error', error: 'expected a JSON object with a "type"' });
    this.events.record('technician-message', { type: message.type, sessionId: typeof message.sessionId === 'string' ? message.sessionId : undefined });
    try {
      if (message.type === 'session.start') {
        const deviceId = typeof message.deviceId === 'string' ? message.deviceId : '';
        const delivery = message.delivery === undefined ? 'auto' : message.delivery;
        const session = this.createSession(deviceId, delivery);
        this.bindTechnician(tech, session, 'session.created');
      } else if (message.type === 'session.attach') {
        const session = this.sessions.get(message.sessionId);
        if (!session) throw new HttpError(404, 'Unknown session');
        this.bindTechnician(tech, session, 'session.attached');
      } else if (TECHNICIAN_TYPES.has(message.type)) {
        const session = this.sessions.get(message.sessionId);
        if (!session || !tech.sessions.has(session.sessionId)) throw new HttpError(404, 'Not attached to that session');
        const outcome = this.deliverToAgent(session, message.type, message.payload);
        if (outcome === 'dropped' || outcome === 'ended') {
          reply(tech.ws, { type: 'error', error: `message not delivered: session ${outcome}`, sessionId: session.sessionId });
        }
      } else {
        throw new HttpError(400, `Unknown message type ${JSON.stringify(message.type.slice(0, 64))}`);
      }
    } catch (err) {
      if (!(err instanceof HttpError)) throw err;
      reply(tech.ws, { type: 'error', error: err.message });
    }
  }

  onTechnicianClosed(tech) {
    this.technicianSockets.delete(tech.ws);
    for (const sessionId of tech.sessions) {
      const session = this.sessions.get(sessionId);
      if (!session) continue;
      session.technicians.delete(tech.ws);
      if (session.technicians.size === 0 && session.state === 'joined') {
        this.deliverToAgent(session, 'session.ended', { reason: 'technician-disconnected' });
      }
    }
  }

  closeAll() {
    for (const conn of this.agents.values()) conn.ws.terminate();
    for (const ws of this.technicianSockets) ws.terminate();
  }
}

function reply(ws, value) {
  if (isOpen(ws)) ws.send(JSON.stringify(value));
}

function sessionView(session) {
  return {
    sessionId: session.sessionId,
    deviceId: session.deviceId,
    registrationId: session.registrationId,
    delivery: session.delivery,
    state: session.state,
    endReason: session.endReason,
    createdAt: session.createdAt,
    technicians: session.technicians.size,
  };
}

module.exports = { Hub, sessionView };
