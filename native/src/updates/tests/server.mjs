// A loopback HTTPS server for the updater's tests. Usage: node server.mjs <cert> <key> <routes.json> <log>
// Prints "<port> <pid>" once listening. Each request is answered from the routes file, read afresh
// (so a test can change it between requests): {"/path": {"status", "body" | "file", "headers", "chunk",
// "noLength"}};
// the requested path is appended to the log. Stops by itself after two minutes.
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [cert, key, routesFile, log] = process.argv.slice(2);
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
  appendFileSync(log, `${req.url}\n`);
  const route = JSON.parse(readFileSync(routesFile, 'utf8'))[req.url];
  if (!route) {
    res.writeHead(404);
    res.end();
    return;
  }
  const body = route.file ? readFileSync(route.file) : Buffer.from(route.body ?? '');
  const headers = { ...(route.headers ?? {}) };
  if (!route.noLength) headers['Content-Length'] = body.length;
  res.writeHead(route.status ?? 200, headers);
  if (!route.chunk) {
    res.end(body);
    return;
  }
  // Sent in pieces, so the client reads it in several chunks.
  let at = 0;
  const next = () => {
    if (at >= body.length) {
      res.end();
      return;
    }
    res.write(body.subarray(at, at + route.chunk));
    at += route.chunk;
    setTimeout(next, 1);
  };
  next();
});
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port} ${process.pid}`));
setTimeout(() => process.exit(0), 120_000).unref();
