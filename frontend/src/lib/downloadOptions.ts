import type { DownloadOptions } from '../api/types'

/** The per-job options every new download starts from; copy it, never change it. */
export const defaultDownloadOptions: Readonly<DownloadOptions> = Object.freeze({
  writeSubs: false,
  writeAutoSubs: false,
  subLangs: '',
  embedSubs: false,
  embedThumbnail: false,
  addMetadata: false,
  writeInfoJson: false,
  embedChapters: false,
  sponsorblock: false,
  sponsorblockRemove: '',
  archive: false,
  sections: '',
})
