#!/usr/bin/env node
'use strict';
// Development control plane: node control-plane/server.js [--port N] [--host A] [--tls --cert F --key F]
//   [--admin-token T] [--data FILE] [--public-url URL] [--exit-with-parent]
// Prints "LISTENING <url>" (and "ADMIN_TOKEN <t>" when generated) on stdout; logs go to stderr.

const crypto = require('node:crypto');
const fs = require('node:fs');
const { parseArgs } = require('node:util');
const { ControlPlane } = require('./lib/app');

function main() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '8080' },
      host: { type: 'string', default: '127.0.0.1' },
      tls: { type: 'boolean', default: false },
      cert: { type: 'string' },
      key: { type: 'string' },
      'admin-token': { type: 'string' },
      data: { type: 'string' },
      'public-url': { type: 'string' },
      'exit-with-parent': { type: 'boolean', default: false },
    },
    strict: true,
  });
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid --port ${values.port}`);
  let tls = null;
  if (values.tls) {
    if (!values.cert || !values.key) throw new Error('--tls needs --cert and --key');
    tls = { cert: fs.readFileSync(values.cert), key: fs.readFileSync(values.key) };
  }
  let adminToken = values['admin-token'] || process.env.ZARN_DEV_ADMIN_TOKEN || '';
  const generated = adminToken === '';
  if (generated) adminToken = crypto.randomBytes(24).toString('hex');

  const log = (line) => process.stderr.write(`[control-plane] ${line}\n`);
  const plane = new ControlPlane({ adminToken, tls, dataFile: values.data || null, publicUrl: values['public-url'] || null, log });
  plane.listen(port, values.host).then((url) => {
    process.stdout.write(`LISTENING ${url}\n`);
    if (generated) process.stdout.write(`ADMIN_TOKEN ${adminToken}\n`);
    log(`listening on ${url}`);
  }, (err) => {
    log(`cannot listen: ${err.message}`);
    process.exit(1);
  });

  const stop = () => {
    plane.close().then(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (values['exit-with-parent']) {
    // Node has no parent-death signal; a re-parented process means the owner is gone.
    const parent = process.ppid;
    setInterval(() => {
      if (process.ppid !== parent) stop();
    }, 1000).unref();
  }
}

try {
  main();
} catch (err) {
  process.stderr.write(`control-plane: ${err.message}\n`);
  process.exit(2);
}
