// The chassis page: logs in through the session service, shows every chassis with its lights and
// on/off elements, switches a light with a PATCH of the chassis and follows the event stream, so
// that a change made anywhere shows without a reload. Every name from the hardware is inserted as
// text, never as markup.
'use strict';

const SESSIONS = '/redfish/v1/SessionService/Sessions';
const ACCOUNTS = '/redfish/v1/AccountService/Accounts';
const ROLES = '/redfish/v1/AccountService/Roles';
const CHASSIS = '/redfish/v1/Chassis';
const STREAM = '/redfish/v1/EventService/SSE';
const OEM_KEY = 'Zqlyx';
// Waits between attempts to reach the service again, the last one repeated.
const RETRY_MS = [500, 1000, 2000, 5000];
// Properties of a chassis that say which one it is, in the order shown.
const IDENTITY = [['Id', 'Id'], ['Manufacturer', 'Maker'], ['Model', 'Model'], ['SerialNumber', 'Serial number'],
  ['PartNumber', 'Part number'], ['AssetTag', 'Asset tag']];

const $ = (id) => document.getElementById(id);
const storage = window.sessionStorage;

// A 401 from the service: the session has ended, so the page goes back to the login form.
class SessionEnded extends Error {}

const state = {
  token: storage.getItem('zq.token'),
  sessionUri: storage.getItem('zq.session'),
  generation: 0,      // bumped at each login and logout, so that the loops of an old session stop
  stream: null,       // the AbortController of the event stream
  views: new Map(),   // chassis URI -> its drawn section
  live: false,        // the event stream is open: what the page shows is current
  canSwitch: false,   // the account's role has ConfigureComponents
  role: '',
};

let nextId = 0;
const newId = (prefix) => `${prefix}-${++nextId}`;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function setConnection(text, lost) {
  $('connection').textContent = text;
  $('connection').classList.toggle('lost', lost);
  $('chassis-list').classList.toggle('stale', lost);
}

// A request to the service with the session's token. Throws SessionEnded on 401 and the
// browser's TypeError when the service cannot be reached.
async function request(uri, options = {}) {
  const headers = { Accept: 'application/json', ...(options.headers || {}) };
  if (state.token) headers['X-Auth-Token'] = state.token;
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(uri, { ...options, headers, credentials: 'omit', cache: 'no-store' });
  if (response.status === 401 && state.token) throw new SessionEnded();
  return response;
}

// The service's own words for a refusal: the first extended message, else the error's message.
async function refusalText(response) {
  try {
    const error = (await response.json()).error || {};
    const info = (error['@Message.ExtendedInfo'] || [])[0] || {};
    if (info.Message || error.message) return info.Message || error.message;
  } catch (ignored) {
    // Not a Redfish error body; the status line says what there is.
  }
  return `The service answered ${response.status} ${response.statusText}`.trim();
}

// Why a switch did not happen, in words: the hardware's refusal, the role's, or the service's own.
async function switchRefusal(response, name, wanted) {
  if (response.status === 403) return `${name} was not switched: the role ${state.role || 'of this account'} cannot switch lights.`;
  if (response.status === 412) return `${name} was not switched: it changed meanwhile. Try again.`;
  let ids = [];
  let words = '';
  try {
    const error = (await response.clone().json()).error || {};
    ids = (error['@Message.ExtendedInfo'] || []).map((m) => String(m.MessageId || '').split('.').pop());
    words = typeof error.message === 'string' ? error.message : '';
  } catch (ignored) {
    // Not a Redfish error body.
  }
  if (response.status === 400 && ids.includes('PropertyValueNotInList'))
    return `The hardware refused to switch ${name} to ${wanted}.`;
  if (ids.includes('OperationFailed') && words) return `The hardware refused to switch ${name} to ${wanted}: ${words}`;
  return `${name} was not switched: ${await refusalText(response)}`;
}

// --- Login and logout ---------------------------------------------------------------------------

function showLogin(message) {
  state.generation++;
  if (state.stream) state.stream.abort();
  state.token = state.sessionUri = null;
  storage.removeItem('zq.token');
  storage.removeItem('zq.session');
  for (const view of state.views.values()) view.section.remove();
  state.views.clear();
  $('no-chassis').hidden = true;
  $('logout').hidden = true;
  $('who').hidden = true;
  state.canSwitch = false;
  state.live = false;
  $('login').hidden = false;
  $('login-error').textContent = message || '';
  setConnection('', false);
  $('password').value = '';
  $(message || !$('user').value ? 'user' : 'password').focus();
}

async function logIn(event) {
  event.preventDefault();
  const submit = $('login').querySelector('button');
  submit.disabled = true;
  $('login-error').textContent = '';
  try {
    const response = await fetch(SESSIONS, {
      method: 'POST',
      credentials: 'omit',
      cache: 'no-store',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
      body: JSON.stringify({ UserName: $('user').value, Password: $('password').value }),
    });
    if (response.status !== 201 || !response.headers.get('X-Auth-Token')) {
      // A 401 here can only mean the credentials; the service's words for it speak of sessions.
      $('login-error').textContent = response.status === 401 ? 'The user name or the password is wrong.' : await refusalText(response);
      $('password').select();
      return;
    }
    state.token = response.headers.get('X-Auth-Token');
    state.sessionUri = response.headers.get('Location');
    storage.setItem('zq.token', state.token);
    if (state.sessionUri) storage.setItem('zq.session', state.sessionUri);
    $('password').value = '';
    startSession();
  } catch (error) {
    $('login-error').textContent = 'The service cannot be reached. Try again in a moment.';
  } finally {
    submit.disabled = false;
  }
}

async function logOut() {
  const uri = state.sessionUri;
  const token = state.token;
  showLogin('');
  if (!uri) return;
  try {
    await fetch(uri, { method: 'DELETE', credentials: 'omit', headers: { 'X-Auth-Token': token } });
  } catch (ignored) {
    // The session expires on the service by itself.
  }
}

function startSession() {
  $('login').hidden = true;
  $('logout').hidden = false;
  const generation = ++state.generation;
  whoAmI(generation).catch(() => {});
  follow(generation);
}

// Who is logged in, with which role, and whether that role may switch lights (ConfigureComponents).
async function whoAmI(generation) {
  if (!state.sessionUri) return;
  const session = await readJson(state.sessionUri);
  const account = await readJson(`${ACCOUNTS}/${encodeURIComponent(session.UserName)}`);
  const role = await readJson(`${ROLES}/${encodeURIComponent(account.RoleId)}`);
  if (generation !== state.generation) return;
  state.role = String(account.RoleId);
  state.canSwitch = (role.AssignedPrivileges || []).includes('ConfigureComponents');
  $('who').textContent = `${session.UserName} (${state.role})`;
  $('who').hidden = false;
  for (const view of state.views.values()) drawAccess(view);
}

// Switching is offered only while the page is live and to a role that may switch.
function drawAccess(view) {
  const note = view.section.querySelector('.read-only');
  note.hidden = state.canSwitch || view.lights.items.size === 0 || !state.role;
  note.textContent = `The role ${state.role} reads the lights only; it cannot switch them.`;
  const enabled = state.live && state.canSwitch;
  for (const item of view.lights.items.values())
    for (const button of item.querySelector('.states').children) button.disabled = !enabled;
}

// --- Drawing ------------------------------------------------------------------------------------

function fromTemplate(id) {
  return $(id).content.firstElementChild.cloneNode(true);
}

function createView(uri) {
  const section = fromTemplate('chassis-template');
  const heading = section.querySelector('.chassis-name');
  heading.id = newId('chassis');
  heading.tabIndex = -1;
  section.setAttribute('aria-labelledby', heading.id);
  $('chassis-list').append(section);
  const view = {
    uri, section, heading, busy: false, again: false,
    identity: section.querySelector('.identity'),
    lights: { list: section.querySelector('.lights'), none: section.querySelector('.lights-none'), items: new Map() },
    switches: { list: section.querySelector('.switches'), none: section.querySelector('.switches-none'), items: new Map() },
  };
  state.views.set(uri, view);
  return view;
}

function drawIdentity(view, chassis) {
  const rows = [];
  for (const [property, label] of IDENTITY) {
    if (typeof chassis[property] !== 'string' || chassis[property] === '') continue;
    const term = document.createElement('dt');
    term.textContent = label;
    const value = document.createElement('dd');
    value.textContent = chassis[property];
    rows.push(term, value);
  }
  view.identity.replaceChildren(...rows);
}

// Brings a drawn list in line with an object of elements keyed by name, keeping the items that
// stay (and so the keyboard focus inside them) and their order as the service gives it.
function syncList(group, elements, create, update) {
  const names = Object.keys(elements);
  for (const [name, item] of group.items) {
    if (!Object.hasOwn(elements, name)) {
      item.remove();
      group.items.delete(name);
    }
  }
  names.forEach((name, index) => {
    let item = group.items.get(name);
    if (!item) {
      item = create(name);
      group.items.set(name, item);
    }
    if (group.list.children[index] !== item) group.list.insertBefore(item, group.list.children[index] || null);
    update(item, elements[name] || {});
  });
  group.none.hidden = names.length !== 0;
}

// A name inside a sentence, kept apart from it: a name's own direction controls (U+202E) cannot
// turn the words around it.
function isolated(text) {
  return `\u2068${text}\u2069`;
}

function createLight(view, name) {
  const item = fromTemplate('light-template');
  const label = item.querySelector('.light-name');
  label.textContent = name;
  label.id = newId('light');
  const states = item.querySelector('.states');
  states.setAttribute('aria-label', `Switch ${isolated(name)} to`);
  states.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (button && !button.disabled) switchLight(view, name, item, button.dataset.state);
  });
  // A radio group: the arrow keys move to the next or previous state and choose it.
  states.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    const buttons = [...states.children];
    const at = buttons.indexOf(document.activeElement);
    if (!step || at < 0) return;
    event.preventDefault();
    const next = buttons[(at + step + buttons.length) % buttons.length];
    next.focus();
    if (!next.disabled) switchLight(view, name, item, next.dataset.state);
  });
  return item;
}

function drawChanged(item, light) {
  const changed = item.querySelector('.changed');
  const when = typeof light.LastChanged === 'string' ? new Date(light.LastChanged) : null;
  if (!when || Number.isNaN(when.getTime())) {
    changed.replaceChildren();
    return;
  }
  const time = document.createElement('time');
  time.dateTime = light.LastChanged;
  time.textContent = when.toLocaleString();
  changed.replaceChildren('changed ', time);
}

function updateLight(item, light) {
  const current = typeof light.State === 'string' ? light.State : 'Unknown';
  const allowable = Array.isArray(light.AllowableStates) ? light.AllowableStates.filter((s) => typeof s === 'string') : [];
  item.querySelector('.lamp').dataset.state = current.toLowerCase();
  const words = item.querySelector('.light-state');
  if (words.textContent !== current) words.textContent = current;
  const states = item.querySelector('.states');
  const buttons = [...states.children];
  if (buttons.map((b) => b.dataset.state).join('\n') !== allowable.join('\n')) {
    const focused = states.contains(document.activeElement) ? document.activeElement.dataset.state : null;
    states.replaceChildren(...allowable.map((choice) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'radio');
      button.dataset.state = choice;
      button.textContent = choice;
      return button;
    }));
    const again = [...states.children].find((b) => b.dataset.state === focused);
    if (again) again.focus();
  }
  // One stop for Tab: the chosen state (or the first), as in any radio group.
  const chosen = [...states.children].some((b) => b.dataset.state === current);
  [...states.children].forEach((button, index) => {
    const checked = button.dataset.state === current;
    button.setAttribute('aria-checked', String(checked));
    button.tabIndex = checked || (!chosen && index === 0) ? 0 : -1;
  });
  drawChanged(item, light);
}

function createSwitch(name) {
  const item = fromTemplate('switch-template');
  item.querySelector('.switch-name').textContent = name;
  return item;
}

function updateSwitch(item, element) {
  const on = element.On === true;
  item.querySelector('.toggle').dataset.on = String(on);
  const words = item.querySelector('.switch-state');
  const text = on ? 'On' : 'Off';
  if (words.textContent !== text) words.textContent = text;
}

function drawChassis(uri, chassis) {
  const view = state.views.get(uri) || createView(uri);
  view.heading.textContent = typeof chassis.Name === 'string' && chassis.Name ? chassis.Name : `Chassis ${chassis.Id || ''}`;
  drawIdentity(view, chassis);
  const oem = (chassis.Oem && chassis.Oem[OEM_KEY]) || {};
  syncList(view.lights, oem.Lights || {}, (name) => createLight(view, name), updateLight);
  syncList(view.switches, oem.Switches || {}, createSwitch, updateSwitch);
  for (const [name, item] of view.lights.items) item.querySelector('.identify').hidden = name !== oem.IdentifyLight;
  drawAccess(view);
  if (view.lights.items.size > 0 && performance.getEntriesByName('lights-drawn').length === 0) {
    performance.mark('lights-drawn');
  }
}

// --- Reading and switching ----------------------------------------------------------------------

async function readJson(uri) {
  const response = await request(uri);
  if (!response.ok) throw new Error(await refusalText(response));
  return response.json();
}

// Reads one chassis again; a read asked for while one runs is made once more after it, so that
// a burst of events costs two reads and the last one drawn is the newest.
async function reloadChassis(view) {
  if (view.busy) {
    view.again = true;
    return;
  }
  view.busy = true;
  try {
    do {
      view.again = false;
      const chassis = await readJson(view.uri);
      if (state.views.get(view.uri) === view) drawChassis(view.uri, chassis);
    } while (view.again);
  } finally {
    view.busy = false;
  }
}

async function loadAll() {
  const members = ((await readJson(CHASSIS)).Members || []).map((m) => m['@odata.id']).filter((u) => typeof u === 'string');
  for (const [uri, view] of state.views) {
    if (!members.includes(uri)) {
      view.section.remove();
      state.views.delete(uri);
    }
  }
  await Promise.all(members.map((uri) => reloadChassis(state.views.get(uri) || createView(uri))));
  $('no-chassis').hidden = members.length !== 0;
}

async function switchLight(view, name, item, wanted) {
  const refusal = item.querySelector('.refusal');
  if (item.getAttribute('aria-busy') === 'true') return;
  item.setAttribute('aria-busy', 'true');
  refusal.textContent = '';
  try {
    const body = JSON.stringify({ Oem: { [OEM_KEY]: { Lights: { [name]: { State: wanted } } } } });
    const response = await request(view.uri, { method: 'PATCH', body });
    if (response.status === 200) drawChassis(view.uri, await response.json());
    else if (response.ok) await reloadChassis(view);
    else {
      refusal.textContent = await switchRefusal(response, name, wanted);
      // A refusal by the hardware may come after some lights were written: show them as they are.
      await reloadChassis(view);
    }
  } catch (error) {
    if (error instanceof SessionEnded) showLogin('The session has ended. Log in again.');
    else refusal.textContent = `${isolated(name)} was not switched: the service cannot be reached.`;
  } finally {
    item.removeAttribute('aria-busy');
  }
}

// --- Following the event stream -----------------------------------------------------------------

// Calls onEvent with the data of each event of a text/event-stream body until it ends.
async function readEvents(body, onEvent) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  let data = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    pending += value;
    // A CR at the end may be the first half of a CRLF: it waits for the next chunk.
    const held = pending.endsWith('\r') ? '\r' : '';
    const lines = pending.slice(0, pending.length - held.length).split(/\r\n|\r|\n/);
    pending = lines.pop() + held;
    for (const line of lines) {
      if (line === '') {
        if (data.length) onEvent(data.join('\n'));
        data = [];
      } else if (line.startsWith('data:')) {
        data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
      }
      // Comments (keep-alives) and the other fields change nothing on the page.
    }
  }
}

function onEvent(text) {
  let origins = [];
  try {
    origins = (JSON.parse(text).Events || []).map((e) => e.OriginOfCondition && e.OriginOfCondition['@odata.id']);
  } catch (ignored) {
    // An event the page cannot read: every chassis is read again below.
  }
  const views = origins.map((uri) => state.views.get(uri));
  const known = views.length > 0 && views.every(Boolean);
  for (const view of known ? new Set(views) : state.views.values()) {
    reloadChassis(view).catch(() => {});
  }
}

// Opens the stream, then reads every chassis (so that nothing changed between the two is
// missed), then follows the stream; when the service is lost, says so and tries again.
async function follow(generation) {
  let attempt = 0;
  let lost = '';
  while (generation === state.generation) {
    const controller = new AbortController();
    state.stream = controller;
    try {
      const response = await request(STREAM, { headers: { Accept: 'text/event-stream' }, signal: controller.signal });
      if (!response.ok || !response.body) throw new Error(await refusalText(response));
      await loadAll();
      if (generation !== state.generation) return;
      attempt = 0;
      setConnection('Live', false);
      state.live = true;
      for (const view of state.views.values()) drawAccess(view);
      if (document.activeElement === document.body || $('login').contains(document.activeElement)) {
        const first = state.views.values().next().value;
        if (first) first.heading.focus();
      }
      await readEvents(response.body, onEvent);
      lost = 'Connection to the service lost';
    } catch (error) {
      if (generation !== state.generation) return;
      if (error instanceof SessionEnded) {
        showLogin('The session has ended. Log in again.');
        return;
      }
      // A refusal says what the service answered; anything else is a lost connection too.
      lost = error instanceof TypeError || error.name === 'AbortError' ? 'Connection to the service lost' : error.message;
    }
    controller.abort();
    if (generation !== state.generation) return;
    state.live = false;
    for (const view of state.views.values()) drawAccess(view);
    const wait = RETRY_MS[Math.min(attempt++, RETRY_MS.length - 1)];
    setConnection(`${lost.replace(/\.$/, '')}; trying again in ${wait / 1000} s`, true);
    await sleep(wait);
  }
}

// --- Start --------------------------------------------------------------------------------------

$('login').addEventListener('submit', logIn);
$('logout').addEventListener('click', logOut);
if (state.token) startSession();
else showLogin('');
