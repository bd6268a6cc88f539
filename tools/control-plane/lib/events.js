'use strict';
// A bounded, sequenced event log with long-poll waiters, so tests wait for what happened
// instead of sleeping.

const MAX_EVENTS = 5000;
const MAX_WAIT_MS = 30000;

class EventLog {
  constructor() {
    this.events = [];
    this.lastSeq = 0;
    this.waiters = new Set();
  }

  record(kind, fields = {}) {
    const event = { seq: ++this.lastSeq, at: new Date().toISOString(), kind, ...fields };
    this.events.push(event);
    if (this.events.length > MAX_EVENTS) this.events.splice(0, this.events.length - MAX_EVENTS);
    for (const waiter of [...this.waiters]) waiter.check();
    return event;
  }

  matching(after, filter) {
    return this.events.filter((event) => event.seq > after && matches(event, filter));
  }

  // Resolves with the matching events after `after` as soon as there is at least one, or with
  // an empty list after `timeoutMs`.
  wait(after, filter, timeoutMs) {
    const immediate = this.matching(after, filter);
    const limit = Math.max(0, Math.min(Number(timeoutMs) || 0, MAX_WAIT_MS));
    if (immediate.length > 0 || limit === 0) return Promise.resolve(immediate);
    return new Promise((resolve) => {
      const waiter = {
        check: () => {
          const found = this.matching(after, filter);
          if (found.length > 0) finish(found);
        },
      };
      const timer = setTimeout(() => finish([]), limit);
      const finish = (found) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        resolve(found);
      };
      waiter.finish = finish;
      this.waiters.add(waiter);
    });
  }

  // Ends every pending wait (server shutdown).
  cancelAll() {
    for (const waiter of [...this.waiters]) waiter.finish([]);
  }
}

function matches(event, filter) {
  for (const [key, value] of Object.entries(filter)) {
    if (value === undefined || value === null || value === '') continue;
    if (String(event[key]) !== String(value)) return false;
  }
  return true;
}

module.exports = { EventLog, MAX_WAIT_MS };
