// Signs requests with the aws4 package, as an independent check of our
// Signature Version 4 code. Reads a JSON array of requests on standard input:
//   {method, host, path, query, headers: {name: value}, region, accessKey, secret}
// where path and query are exactly as sent; headers include X-Amz-Date and
// X-Amz-Content-Sha256. Writes a JSON array of Authorization header values.
'use strict';
const aws4 = require('aws4');

let input = '';
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', () => {
  const out = JSON.parse(input).map((r) => {
    const opts = {
      host: r.host,
      path: r.query ? `${r.path}?${r.query}` : r.path,
      method: r.method,
      service: 's3',
      region: r.region,
      headers: Object.assign({ Host: r.host }, r.headers),
    };
    aws4.sign(opts, { accessKeyId: r.accessKey, secretAccessKey: r.secret });
    return opts.headers.Authorization;
  });
  process.stdout.write(JSON.stringify(out));
});
