'use strict';
// WebRTC side of a technician session (offer, video, input, clipboard).
// Called by app.js once the host has joined:
//   window.startWebRtcSession({ signaling, sessionId, videoArea, log }) -> { stop() }
// signaling.send(type, payload) sends a session message; signaling.onMessage(fn) receives the
// host's "session.answer" and "session.ice-candidate" envelopes.
// This placeholder only reports that media is not wired yet.
window.startWebRtcSession = function startWebRtcSession({ log }) {
  log('WebRTC media is not available in this console build yet');
  return { stop() {} };
};
