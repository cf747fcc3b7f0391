// The page's two image services: the image host over the image commands and the image dialog,
// and the media reader that loads local images and media for display as typed blobs.
import { remoteImageAddress } from '../editor/render/media-source';
import { imageExtensions } from '../files/names';
import { lastName } from './paths';
import type { ImageWriter } from './placement';

/** The native facilities the image services use. */
export interface ImageHostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A command whose texts travel as headers and whose bytes travel as the request or answer body. */
  invokeRaw(command: string, args: Record<string, string>, body?: BodyInit): Promise<Response>;
  /** The open dialog for several files; the chosen paths or null. */
  openFiles(options: { title?: string; filters: { name: string; extensions: string[] }[] }): Promise<string[] | null>;
}

export interface ImageHost extends ImageWriter {
  pickImages(): Promise<string[] | null>;
}

export interface MediaReader {
  read(path: string): Promise<Blob>;
}

function pathAnswer(command: string, value: unknown): string {
  if (typeof value !== 'string') throw new Error(`${command} did not return a path.`);
  return value;
}

export function createImageHost(bridge: ImageHostBridge): ImageHost {
  return {
    async pickImages() {
      const paths = await bridge.openFiles({ title: 'Insert Images', filters: [{ name: 'Images', extensions: [...imageExtensions] }] });
      return paths && paths.length > 0 ? paths : null;
    },
    async copy(source, targetDir, fileName) {
      return pathAnswer('copy_image', await bridge.invoke('copy_image', { source, targetDir, fileName }));
    },
    async write(bytes, targetDir, fileName) {
      // Sent as plain bytes: WebKitGTK's scheme handler cannot read a body that is a blob.
      const body = bytes instanceof Blob ? await bytes.arrayBuffer() : bytes;
      const response = await bridge.invokeRaw('write_image', { targetDir, fileName }, body);
      let value: unknown;
      try {
        value = await response.json();
      } catch {
        value = undefined;
      }
      return pathAnswer('write_image', value);
    },
    async userImagesDir() {
      return pathAnswer('user_images_dir', await bridge.invoke('user_images_dir'));
    },
  };
}

/** The MIME type of each image and media extension the reader loads. */
export const mediaTypes: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  avif: 'image/avif',
  mp4: 'video/mp4',
  webm: 'video/webm',
  ogv: 'video/ogg',
  ogg: 'audio/ogg',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  flac: 'audio/flac',
};

/** A remote image as the program fetched and checked it; the route answers its refusal as text. */
export async function readRemoteImage(url: string): Promise<Blob> {
  const response = await fetch(remoteImageAddress(url));
  if (!response.ok) throw new Error(`${url}: ${await response.text()}`);
  return response.blob();
}

/**
 * Reads local images and media as blobs. Their bytes are only ever shown from blob URLs in `img`,
 * `video` and `audio` elements: never navigated to or embedded as a document, where an SVG's
 * script would run in the program's own origin.
 */
export function createMediaReader(bridge: Pick<ImageHostBridge, 'invokeRaw'>): MediaReader {
  return {
    async read(path) {
      const name = lastName(path);
      const dot = name.lastIndexOf('.');
      const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
      const type = Object.hasOwn(mediaTypes, ext) ? mediaTypes[ext] : undefined;
      if (!type) throw new Error(`${path} is not an image or media file.`);
      const response = await bridge.invokeRaw('read_media', { path });
      if (response.headers.get('content-type') !== 'application/octet-stream') throw new Error(`${path} did not come back as bytes.`);
      return new Blob([await response.arrayBuffer()], { type });
    },
  };
}
