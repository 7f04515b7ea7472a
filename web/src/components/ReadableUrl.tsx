// A URL drawn as people read it (lib/readableUrl.ts): left to right, each segment in a <bdi>, so
// that right-to-left segments keep their order between the delimiters ("/אב/123/ג" reads with its
// folders in order instead of as one right-to-left run). The isolation is markup (UAX #9 isolates
// through HTML's <bdi>, the outer span's dir="ltr" an isolate too), never characters in the text:
// what a reader selects and copies is the readable URL itself, with no U+2068/U+2069 that a browser
// would put into the address as escapes.

import { readableUrl, readableUrlPieces } from "../lib/readableUrl";

export function ReadableUrl({ url }: { url: string }) {
  return (
    <span dir="ltr" data-readable-url="">
      {readableUrlPieces(readableUrl(url)).map((piece, index) => (piece.segment ? <bdi key={index}>{piece.text}</bdi> : piece.text))}
    </span>
  );
}
