'use strict';
// Technician console: device list, session start and the signaling socket.
// The page address carries the operator token in its fragment (#token=...), never sent to the
// server in a URL the server logs. Optional fragment keys for automation:
//   device=<deviceId>&delivery=auto|push|poll&autostart=1   start a session at once
//   session=<sessionId>                                       attach to an existing session
// window.zarnConsole exposes the current state for tests.

(function consoleApp() {
  const fragment = new URLSearchParams(window.location.hash.slice(1));
  if (fragment.has('token')) sessionStorage.setItem('zarnToken', fragment.get('token'));
  const token = sessionStorage.getItem('zarnToken') || '';
  history.replaceState(null, '', window.location.pathname);

  const $ = (id) => document.getElementById(id);
  const statusBox = $('status');
  const stateLabel = $('session-state');
  const endButton = $('end-session');

  const state = { sessionId: null, deviceId: null, phase: 'idle', log: [], socket: null, media: null, handlers: [], iceServers: [] };
  window.zarnConsole = state;

  function log(line) {
    const text = `${new Date().toISOString().slice(11, 23)} ${line}`;
    state.log.push(line);
    console.info(line);
    statusBox.textContent += `${text}\n`;
    statusBox.scrollTop = statusBox.scrollHeight;
  }

  function setPhase(phase) {
    state.phase = phase;
    stateLabel.textContent = state.sessionId ? `${phase} (${state.sessionId})` : phase;
    stateLabel.dataset.state = phase;
    endButton.disabled = !(phase === 'requested' || phase === 'live');
  }

  async function loadDevices() {
    const body = $('devices').tBodies[0];
    let devices = [];
    try {
      const res = await fetch('/admin/devices', { headers: { authorization: `Bearer ${token}` } });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      devices = (await res.json()).devices;
    } catch (err) {
      log(`Cannot load devices: ${err.message}${token ? '' : ' (open the address printed by scripts/run, with #token=...)'}`);
    }
    body.replaceChildren(...devices.map((d) => {
      const row = document.createElement('tr');
      row.dataset.deviceId = d.deviceId;
      for (const text of [d.deviceName || d.deviceLabel, d.tenantName, d.state, d.connections > 0 ? 'yes' : 'no']) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
      }
      const cell = document.createElement('td');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Start session';
      button.className = 'start-session';
      button.disabled = d.state === 'revoked';
      button.addEventListener('click', () => startSession(d.deviceId, $('delivery').value));
      cell.append(button);
      row.append(cell);
      return row;
    }));
    $('devices-empty').hidden = devices.length > 0;
    return devices;
  }

  function openSocket(query = '') {
    if (state.socket && state.socket.readyState <= WebSocket.OPEN) state.socket.close();
    const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
    const socket = new WebSocket(`${scheme}://${window.location.host}/technician/ws?token=${encodeURIComponent(token)}${query}`);
    state.socket = socket;
    socket.addEventListener('message', (event) => onServerMessage(event.data));
    socket.addEventListener('close', () => {
      if (state.socket !== socket) return;
      if (state.phase === 'requested' || state.phase === 'live') {
        log('Signaling connection closed');
        finish('signaling-closed');
      }
    });
    return new Promise((resolve, reject) => {
      socket.addEventListener('open', () => resolve(socket), { once: true });
      socket.addEventListener('error', () => reject(new Error('signaling connection failed')), { once: true });
    });
  }

  const signaling = {
    send(type, payload) {
      if (!state.socket || state.socket.readyState !== WebSocket.OPEN || !state.sessionId) return false;
      state.socket.send(JSON.stringify({ type, sessionId: state.sessionId, from: 'technician', payload }));
      return true;
    },
    onMessage(handler) {
      state.handlers.push(handler);
    },
  };

  function onServerMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    switch (message.type) {
      case 'session.created':
      case 'session.attached':
        state.sessionId = message.sessionId;
        log(`Session ${message.sessionId} ${message.type === 'session.created' ? `requested (${message.delivery})` : 'attached'}`);
        setPhase(message.state === 'joined' ? 'live' : 'requested');
        if (message.state === 'joined') startMedia();
        break;
      case 'session.join':
        if (message.sessionId !== state.sessionId) return;
        log('Host joined the session');
        setPhase('live');
        startMedia();
        break;
      case 'session.ended':
        if (message.sessionId !== state.sessionId) return;
        log(`Session ended: ${message.payload && message.payload.reason ? message.payload.reason : 'no reason'}`);
        finish(null);
        break;
      case 'error':
        log(`Server: ${message.error}`);
        if (state.phase === 'starting') setPhase('idle');
        break;
      default:
        if (message.sessionId === state.sessionId) for (const handler of state.handlers) handler(message);
    }
  }

  // The ICE servers the agents are given, when they are a usable list.
  async function loadIceServers() {
    try {
      const res = await fetch('/admin/ice-servers', { headers: { authorization: `Bearer ${token}` } });
      const reply = await res.json();
      const list = reply.status === 200 && reply.body && reply.body.iceServers;
      state.iceServers = Array.isArray(list) ? list : [];
    } catch {
      state.iceServers = [];
    }
  }

  function startMedia() {
    if (state.media) return;
    try {
      state.media = window.startWebRtcSession({
        signaling, sessionId: state.sessionId, videoArea: $('video-area'), log, iceServers: state.iceServers,
      });
    } catch (err) {
      log(`WebRTC start failed: ${err.message}`);
    }
  }

  function finish(reasonToSend) {
    if (reasonToSend) signaling.send('session.ended', { reason: reasonToSend });
    if (state.media) {
      try {
        state.media.stop();
      } catch (err) {
        log(`WebRTC stop failed: ${err.message}`);
      }
    }
    state.media = null;
    state.handlers = [];
    setPhase('ended');
  }

  async function startSession(deviceId, delivery) {
    if (state.phase === 'requested' || state.phase === 'live') finish('technician-ended');
    state.sessionId = null;
    state.deviceId = deviceId;
    setPhase('starting');
    try {
      await loadIceServers();
      await openSocket();
      state.socket.send(JSON.stringify({ type: 'session.start', deviceId, delivery }));
    } catch (err) {
      log(err.message);
      setPhase('idle');
    }
  }

  async function attachSession(sessionId) {
    setPhase('starting');
    try {
      await loadIceServers();
      await openSocket(`&sessionId=${encodeURIComponent(sessionId)}`);
    } catch (err) {
      log(err.message);
      setPhase('idle');
    }
  }

  $('refresh').addEventListener('click', loadDevices);
  endButton.addEventListener('click', () => {
    log('Ending session');
    finish('technician-ended');
  });
  window.addEventListener('beforeunload', () => {
    if (state.phase === 'live' || state.phase === 'requested') signaling.send('session.ended', { reason: 'technician-left' });
  });

  state.startSession = startSession;
  state.attachSession = attachSession;
  state.loadDevices = loadDevices;
  setPhase('idle');
  loadDevices().then(() => {
    if (fragment.get('session')) attachSession(fragment.get('session'));
    else if (fragment.get('device') && fragment.get('autostart') === '1') startSession(fragment.get('device'), fragment.get('delivery') || 'auto');
  });
  setInterval(() => {
    if (state.phase !== 'live') loadDevices();
  }, 5000);
})();
