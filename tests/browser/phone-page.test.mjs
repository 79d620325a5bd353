// The phone page as a person on a phone meets it: headless Chromium with a
// phone-sized, touch viewport, against the page's server run by
// kestrove-phone-serve. Without the browser, the driver or the server
// program, every test says SKIP and why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const serveProgram = process.env.KESTROVE_PHONE_SERVE;
const modules = process.env.KESTROVE_BROWSER_MODULES;
const chromium = process.env.KESTROVE_CHROMIUM || '/usr/bin/chromium';
const GiB = 1024 * 1024 * 1024;

let skip = null;
let puppeteer = null;
let browser = null;
let scratch = null;

if (!serveProgram || !fs.existsSync(serveProgram)) skip = `the server program ${serveProgram} is not built`;
else if (!fs.existsSync(chromium)) skip = `no browser at ${chromium} (Debian's chromium package)`;
else {
  try {
    puppeteer = createRequire(path.join(modules || '.', 'index.js'))('puppeteer-core');
  } catch (error) {
    skip = `puppeteer-core is not installed in ${modules}`;
  }
}

// The server program, its address and what it says it has stored.
class Server {
  constructor(receive, offered) {
    this.received = [];
    this.waiting = [];
    this.process = spawn(serveProgram, [receive, ...offered], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, HOME: path.join(scratch, 'home'), QT_QPA_PLATFORM: 'offscreen' },
    });
    readline.createInterface({ input: this.process.stdout }).on('line', (line) => {
      if (line.startsWith('received ')) this.received.push(line.slice(9));
      if (line.startsWith('address ')) this.address = line.slice(8);
      this.waiting = this.waiting.filter((wait) => !wait(line));
    });
  }
  // The next line that starts with `prefix`.
  next(prefix) {
    return new Promise((resolve) => {
      this.waiting.push((line) => {
        if (!line.startsWith(prefix)) return false;
        resolve(line.slice(prefix.length));
        return true;
      });
    });
  }
  async started() {
    return this.address ?? this.next('address ');
  }
  async restart() {
    const next = this.next('address ');
    this.process.stdin.write('restart\n');
    return next;
  }
  stop() {
    this.process.stdin.end();
    return new Promise((resolve) => this.process.once('exit', resolve));
  }
  // Resident and peak memory of the server, in bytes.
  memory() {
    const status = fs.readFileSync(`/proc/${this.process.pid}/status`, 'utf8');
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
    return { rss: kib('VmRSS'), peak: kib('VmHWM') };
  }
}

function folder(name) {
  const made = path.join(scratch, name);
  fs.mkdirSync(made, { recursive: true });
  return made;
}

async function phonePage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  const response = await page.goto(url);
  return { page, response };
}

// The page's message once an upload has ended, and whether it reads as a failure.
async function uploadEnds(page) {
  await page.waitForFunction(() => !document.getElementById('note').hidden, { timeout: 300000 });
  return page.$eval('#note', (note) => ({ text: note.textContent, failed: note.classList.contains('e') }));
}

// Waits, checking every 50 ms, until `done()` holds or `ms` have passed.
async function until(done, ms = 30000) {
  const end = Date.now() + ms;
  while (!done()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

const temporaries = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.kestrove-upload-'));

before(async () => {
  if (skip) {
    console.log(`SKIP: ${skip}`);
    return;
  }
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrove-phone-page-'));
  folder('home');
  try {
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-dev-shm-usage'],
    });
  } catch (error) {
    skip = `Chromium can't start here: ${String(error.message).split('\n')[0]}`;
    console.log(`SKIP: ${skip}`);
  }
});

after(async () => {
  await browser?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the shared files are listed and each downloads under its own name', async (t) => {
  if (skip) return t.skip(skip);
  const out = folder('offered');
  const files = { "a & b's list.txt": 'offered bytes', 'Grüße – ü x.bin': 'ü'.repeat(70000), '写真.jpg': 'jpeg' };
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(out, name), content);
  const server = new Server(folder('receive-list'), Object.keys(files).map((name) => path.join(out, name)));
  try {
    const { page } = await phonePage(await server.started());
    assert.deepEqual(await page.$$eval('a.f b', (names) => names.map((b) => b.textContent)), Object.keys(files));

    const saved = folder('downloads');
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: saved, eventsEnabled: true });
    const links = await page.$$('a.f');
    for (const [i, [name, content]] of Object.entries(files).entries()) {
      const began = new Promise((resolve) => cdp.once('Browser.downloadWillBegin', resolve));
      const done = new Promise((resolve) =>
        cdp.on('Browser.downloadProgress', (event) => event.state !== 'inProgress' && resolve(event)));
      await links[i].tap();
      const download = await began;
      assert.equal(download.suggestedFilename, name);
      assert.equal((await done).state, 'completed');
      assert.equal(fs.readFileSync(path.join(saved, download.guid), 'utf8'), content);
    }
    await page.close();
  } finally {
    await server.stop();
  }
});

test('one file and several files sent from the page arrive whole', async (t) => {
  if (skip) return t.skip(skip);
  const receive = folder('receive-upload');
  const sent = folder('phone-files');
  const bytes = (seed, size) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 31 + seed) % 251));
  const batches = [
    { files: { 'IMG_0001.HEIC': bytes(1, 300000) }, says: 'Sent 1 item to your computer.' },
    {
      files: { 'Ünïcode ✓.txt': Buffer.from('text'), 'clip.mov': bytes(2, 2000000), 'note.txt': bytes(3, 10) },
      says: 'Sent 3 items to your computer.',
    },
  ];
  const server = new Server(receive, []);
  try {
    const { page } = await phonePage(await server.started());
    for (const { files, says } of batches) {
      for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(sent, name), content);
      const input = await page.$('input[type=file]');
      await input.uploadFile(...Object.keys(files).map((name) => path.join(sent, name)));
      assert.deepEqual(await uploadEnds(page), { text: says, failed: false });
      for (const [name, content] of Object.entries(files))
        assert.ok(fs.readFileSync(path.join(receive, name)).equals(content), name);
    }
    assert.equal(server.received.length, 4);
    assert.deepEqual(temporaries(receive), []);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a 1 GiB upload streams with its progress shown, and a cancelled one leaves nothing', async (t) => {
  if (skip) return t.skip(skip);
  const receive = folder('receive-large');
  const big = path.join(folder('phone-large'), 'film.mov');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, GiB);
  const server = new Server(receive, []);
  try {
    const { page } = await phonePage(await server.started());
    const before = server.memory();
    let highest = 0;
    const sampler = setInterval(() => (highest = Math.max(highest, server.memory().rss)), 100);
    const input = await page.$('input[type=file]');
    await input.uploadFile(big);
    // The page shows how far it has got while it sends.
    await page.waitForFunction(() => {
      const bar = document.querySelector('#progress progress');
      return !document.getElementById('progress').hidden && bar.value > 0 && bar.value < 100;
    }, { timeout: 120000 });
    assert.match(await page.$eval('#said', (said) => said.textContent), /^Sending… \d+%$/);
    assert.deepEqual(await uploadEnds(page), { text: 'Sent 1 item to your computer.', failed: false });
    clearInterval(sampler);
    assert.equal(fs.statSync(path.join(receive, 'film.mov')).size, GiB);
    // Streamed to disk, never held whole: the server grew by far less than the file.
    const after = server.memory();
    assert.ok(Math.max(highest, after.peak) - before.rss < 256 * 1024 * 1024,
      `the server grew from ${before.rss} to ${Math.max(highest, after.peak)} bytes`);
    fs.rmSync(path.join(receive, 'film.mov'));

    // Cancelled halfway: the part written so far goes, and nothing takes the name.
    await input.uploadFile(big);
    assert.ok(await until(() => temporaries(receive).length === 1), 'the upload is written to a temporary name');
    await page.waitForFunction(() => document.querySelector('#progress progress').value >= 5, { timeout: 120000 });
    await page.tap('#cancel');
    assert.deepEqual(await uploadEnds(page),
      { text: 'The upload was cancelled. Nothing partial was kept.', failed: true });
    assert.ok(await until(() => temporaries(receive).length === 0), `left: ${temporaries(receive)}`);
    assert.deepEqual(fs.readdirSync(receive), []);
    assert.equal(server.received.length, 1);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a wrong or expired token gets a plain "not found" and no file', async (t) => {
  if (skip) return t.skip(skip);
  const receive = folder('receive-token');
  const out = folder('offered-token');
  fs.writeFileSync(path.join(out, 'secret.txt'), 'secret');
  const server = new Server(receive, [path.join(out, 'secret.txt')]);
  try {
    const address = new URL(await server.started());
    const wrong = `${address.origin}/${'a'.repeat(26)}/`;
    for (const url of [wrong, `${wrong}f/0`]) {
      const { page, response } = await phonePage(url);
      assert.equal(response.status(), 404, url);
      assert.equal(await page.evaluate(() => document.body.innerText.trim()), 'Not found');
      assert.equal(await page.$('a.f'), null);
      await page.close();
    }

    // A page left open from an earlier session can send nothing any more.
    const { page } = await phonePage(address.href);
    const fresh = new URL(await server.restart());
    const photo = path.join(folder('phone-token'), 'late.jpg');
    fs.writeFileSync(photo, 'late');
    await (await page.$('input[type=file]')).uploadFile(photo);
    assert.equal((await uploadEnds(page)).failed, true);
    const { page: old, response } = await phonePage(`${fresh.origin}${address.pathname}`);
    assert.equal(response.status(), 404);
    assert.equal(await old.evaluate(() => document.body.innerText.trim()), 'Not found');
    assert.deepEqual(fs.readdirSync(receive), []);
    assert.deepEqual(server.received, []);
    await page.close();
    await old.close();
  } finally {
    await server.stop();
  }
});
