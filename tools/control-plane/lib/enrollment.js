'use strict';
// The two enrollment steps: preflight (what would this token do?) and redeem.

const { HttpError, optionalString, requiredString } = require('./http-util');

function parseEnrollmentBody(body) {
  return {
    tokenValue: requiredString(body, 'tokenValue', { maxLength: 512 }),
    installationId: requiredString(body, 'installationId'),
    hostInstanceId: optionalString(body, 'hostInstanceId') || '',
    devicePlatform: optionalString(body, 'devicePlatform') || '',
    deviceLabel: optionalString(body, 'deviceLabel') || '',
    deviceName: optionalString(body, 'deviceName') || '',
  };
}

// Decides what the token would do for this installation; throws HttpError when it can do nothing.
function assess(store, request) {
  const token = store.findToken(request.tokenValue);
  if (!token) throw new HttpError(404, 'Unknown enrollment token');
  const existing = store.registrationsOf(request.installationId);
  const sameTenant = store.activeRegistrationFor(request.installationId, token.tenantId);
  let action;
  if (sameTenant) {
    action = 'already-registered';
  } else if (token.redeemedAt) {
    throw new HttpError(410, 'Enrollment token was already redeemed');
  } else if (store.tokenExpired(token)) {
    throw new HttpError(410, 'Enrollment token has expired');
  } else if (existing.length > 0) {
    action = 'add-registration';
  } else {
    action = 'enroll';
  }
  return { token, existing, action };
}

function preflight(store, body) {
  const request = parseEnrollmentBody(body);
  const { token, existing, action } = assess(store, request);
  return {
    action,
    installationFound: store.installation(request.installationId) !== null,
    alreadyRegistered: action === 'already-registered',
    existingRegistrationCount: existing.length,
    requestedTenantId: token.tenantId,
    requestedTenantName: token.tenantName,
    requestedCustomerOrgId: token.customerOrgId,
    requestedCustomerOrgName: token.customerOrgName,
  };
}

function redeem(store, body) {
  const request = parseEnrollmentBody(body);
  const { token, action } = assess(store, request);
  let created = null;
  if (action !== 'already-registered') {
    store.consumeToken(token);
    created = store.addRegistration({
      installationId: request.installationId,
      hostInstanceId: request.hostInstanceId,
      deviceName: request.deviceName,
      deviceLabel: request.deviceLabel,
      tenantId: token.tenantId,
      tenantName: token.tenantName,
      customerOrgId: token.customerOrgId,
      customerOrgName: token.customerOrgName,
    });
  }
  const inst = store.installation(request.installationId);
  return {
    created,
    response: {
      action,
      installationId: inst.installationId,
      hostInstanceId: inst.hostInstanceId,
      deviceName: inst.deviceName,
      registrations: store.registrationsOf(request.installationId).map(publicRegistration),
    },
  };
}

function publicRegistration(r) {
  return {
    registrationId: r.registrationId,
    tenantId: r.tenantId,
    tenantName: r.tenantName,
    customerOrgId: r.customerOrgId,
    customerOrgName: r.customerOrgName,
    deviceId: r.deviceId,
    apiKey: r.apiKey,
    deviceLabel: r.deviceLabel,
    state: r.state,
    addedAt: r.addedAt,
  };
}

module.exports = { preflight, redeem, publicRegistration };
