// A local S3-compatible server for tests and the local run command.
//   node s3server.js --dir DATA --port 0 --bucket public --bucket private
// Prints "ready <port>" on standard output once it listens on 127.0.0.1;
// stops on SIGTERM or SIGINT.
'use strict';
const fs = require('fs');
const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// Deleting several objects of one "directory" at once races in the store's
// clean-up of empty directories (both deletes try to remove the same one).
// The objects themselves are gone by then, so such a race is not a failure;
// real S3 services have no directories to clean up.
const deleteObject = FilesystemStore.prototype.deleteObject;
FilesystemStore.prototype.deleteObject = async function (bucket, key) {
  try {
    return await deleteObject.call(this, bucket, key);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTEMPTY') return undefined;
    throw err;
  }
};

const args = process.argv.slice(2);
let port = 0;
let directory = null;
const buckets = [];
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--port') port = Number(args[++i]);
  else if (a === '--dir') directory = args[++i];
  else if (a === '--bucket') buckets.push(args[++i]);
  else {
    console.error(`s3server: unknown argument ${a}`);
    process.exit(2);
  }
}
if (!directory) {
  console.error('s3server: --dir is required');
  process.exit(2);
}
fs.mkdirSync(directory, { recursive: true });

const server = new S3rver({
  address: '127.0.0.1',
  port,
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: buckets.map((name) => ({ name })),
});

server.run().then(
  (addr) => {
    process.stdout.write(`ready ${addr.port}\n`);
  },
  (err) => {
    console.error(`s3server: ${err.message}`);
    process.exit(1);
  },
);

const stop = () => server.close().then(() => process.exit(0), () => process.exit(1));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
