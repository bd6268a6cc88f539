'use strict';
// Parsing and building of the signaling envelope {"type","sessionId","from","to"?,"payload"}.

function parseJsonObject(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// Returns the envelope when `text` is one, else null (the agent's reading rules).
function parseEnvelope(text) {
  const value = parseJsonObject(text);
  if (!value) return null;
  if (typeof value.type !== 'string' || typeof value.sessionId !== 'string' || typeof value.from !== 'string') {
    return null;
  }
  if (value.to !== undefined && typeof value.to !== 'string') return null;
  return value;
}

function envelope(type, sessionId, from, payload, to = undefined) {
  const message = { type, sessionId, from };
  if (to !== undefined) message.to = to;
  message.payload = payload === undefined ? null : payload;
  return message;
}

module.exports = { parseJsonObject, parseEnvelope, envelope };
