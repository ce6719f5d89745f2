// The stable yt-dlp release the fake release host offers in the tool journeys.
export const TAG = '2025.01.15';
export const ENGINE_ASSET = `/yt-dlp/yt-dlp/releases/download/${TAG}/yt-dlp_linux`;
export const ENGINE_SUMS = `/yt-dlp/yt-dlp/releases/download/${TAG}/SHA2-256SUMS`;

export const toolScript = (version) => `#!/bin/sh\necho '${version}'\n`;

// The latest stable release is TAG, with its engine and sums list.
export function engineRelease() {
  return {
    '/repos/yt-dlp/yt-dlp/releases/latest': {
      text: JSON.stringify({
        tag_name: TAG,
        published_at: '2025-01-15T23:27:11Z',
        html_url: `https://github.com/yt-dlp/yt-dlp/releases/tag/${TAG}`,
      }),
    },
    [ENGINE_ASSET]: { text: toolScript(TAG) },
    [ENGINE_SUMS]: { sums: [{ of: ENGINE_ASSET, name: 'yt-dlp_linux' }] },
  };
}

export const text = (session, selector) =>
  session.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', [selector]);
