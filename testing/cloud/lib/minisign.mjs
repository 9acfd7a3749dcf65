// Minisign keys and signatures for the double's update packages, made with node's Ed25519 and BLAKE2b.
// The files use minisign's own formats, so `minisign -G -W` keys and `minisign -V` checks work alike.
import { createHash, createPrivateKey, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');

function rawKeys() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const seed = privateKey.export({ format: 'der', type: 'pkcs8' }).subarray(-32);
  const pk = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  return { seed, pk };
}

function hexId(id) {
  return Buffer.from(id).reverse().toString('hex').toUpperCase();
}

/** A key pair in minisign's file formats (secret key unencrypted, as `minisign -G -W` writes it). */
export function makeKeyFiles(dir) {
  const { seed, pk } = rawKeys();
  const id = randomBytes(8);
  const keynum = Buffer.concat([id, seed, pk]);
  const checksum = createHash('blake2b512').update(Buffer.concat([Buffer.from('Ed'), keynum])).digest().subarray(0, 32);
  const secret = Buffer.concat([
    Buffer.from('Ed'),
    Buffer.from([0, 0]),
    Buffer.from('B2'),
    Buffer.alloc(32),
    Buffer.alloc(16),
    keynum,
    checksum,
  ]);
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    path.join(dir, 'minisign.pub'),
    `untrusted comment: minisign public key ${hexId(id)}\n${Buffer.concat([Buffer.from('Ed'), id, pk]).toString('base64')}\n`,
  );
  writeFileSync(
    path.join(dir, 'minisign.key'),
    `untrusted comment: minisign encrypted secret key\n${secret.toString('base64')}\n`,
  );
}

/** A key pair held in memory only, in the form `readSecretKey` gives. */
export function makeKey() {
  return { id: randomBytes(8), seed: rawKeys().seed };
}

/** Reads an unencrypted minisign secret key file. */
export function readSecretKey(file) {
  const raw = Buffer.from(readFileSync(file, 'utf8').trim().split('\n')[1], 'base64');
  const keynum = raw.subarray(2 + 2 + 2 + 32 + 16);
  return { id: keynum.subarray(0, 8), seed: keynum.subarray(8, 40) };
}

/** Loads the key pair in `dir`, making a throwaway one first when there is none. */
export function loadOrMakeKey(dir) {
  if (!existsSync(path.join(dir, 'minisign.key'))) makeKeyFiles(dir);
  return readSecretKey(path.join(dir, 'minisign.key'));
}

/** The ".minisig" text of `data`: prehashed ("ED") unless `legacy`. */
export function signText(key, data, comment, legacy = false) {
  const privateKey = createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, key.seed]), format: 'der', type: 'pkcs8' });
  const message = legacy ? data : createHash('blake2b512').update(data).digest();
  const signature = sign(null, message, privateKey);
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
  const head = Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), key.id, signature]);
  return `untrusted comment: signature from the double\n${head.toString('base64')}\ntrusted comment: ${comment}\n${global.toString('base64')}\n`;
}

/** The public key of a secret key as the host's build setting holds it (base64 of the two-line text). */
export function publicKeySetting(dir) {
  return readFileSync(path.join(dir, 'minisign.pub')).toString('base64');
}

