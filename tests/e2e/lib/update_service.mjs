// The local update service of the window tests (fixtures/update_endpoint.py)
// and the certificate it serves with.
import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVICE = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'update_endpoint.py');

// A self-signed certificate for 127.0.0.1 in `folder`: { cert, key } paths.
export function localCertificate(folder) {
  const cert = join(folder, 'cert.pem');
  const key = join(folder, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
    { stdio: 'ignore' });
  return { cert, key };
}

// Starts the service with `args`; answers { child, port } once it listens.
export function startUpdateService(args) {
  const child = spawn('python3', [SERVICE, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n');
      if (line.length > 1) resolve({ child, port: Number(line[0]) });
    });
    child.once('exit', () => reject(new Error('the update service did not start')));
  });
}
