// A small static server for the page folder, with the window's content
// security policy, so the page runs under the same rules as in the program.
import {createHash} from 'node:crypto';
import {readFile} from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');

export const POLICY =
    "default-src 'self'; img-src 'self' data: https:; " +
    "media-src 'self' https: http://127.0.0.1:*; " +
    "style-src 'self' 'unsafe-inline'; font-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
};

// The policy as the program serves it: the hash source of app.js is added
// for the page's one script.
export async function policyFor(root = UI_DIR) {
  const script = await readFile(path.join(root, 'app.js'));
  const hash = createHash('sha256').update(script).digest('base64');
  return `${POLICY}; script-src 'self' 'sha256-${hash}'`;
}

// Serves `root` on 127.0.0.1 at a free port. Resolves with {url, close}.
export async function startServer(root = UI_DIR) {
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let rel = decodeURIComponent(url.pathname);
      if (rel === '/') rel = '/index.html';
      const file = path.resolve(root, '.' + rel);
      if (!file.startsWith(root + path.sep)) throw new Error('outside');
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': await policyFor(root),
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, {'Content-Type': 'text/plain'});
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
