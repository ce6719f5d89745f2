import { afterEach, describe, expect, it } from 'vitest'
import * as commands from '../../src/api/commands'
import { defaultDownloadOptions } from '../../src/lib/downloadOptions'
import { installFakeBridge, removeBridge } from '../support/fakeBridge'
import { makeSettings } from '../support/records'

afterEach(removeBridge)

const request = { url: 'https://example.test/v', preset: 'best', outputDir: '/tmp', options: { ...defaultDownloadOptions }, title: null, uploader: null, thumbnail: null, duration: null }
const settings = makeSettings()

// The wire names and argument keys the back end's dispatcher expects.
const table: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ['check_environment', () => commands.checkEnvironment(), {}],
  ['check_engine_update', () => commands.checkEngineUpdate(), {}],
  ['last_engine_check', () => commands.lastEngineCheck(), {}],
  ['upgrade_engine', () => commands.upgradeEngine('2025.01.15'), { tag: '2025.01.15' }],
  ['install_ffmpeg', () => commands.installFfmpeg(), {}],
  ['install_deno', () => commands.installDeno(), {}],
  ['probe_media', () => commands.probeMedia('https://example.test/v'), { url: 'https://example.test/v' }],
  ['enqueue_job', () => commands.enqueueJob(request), { request }],
  ['enqueue_jobs', () => commands.enqueueJobs([request]), { requests: [request] }],
  ['list_jobs', () => commands.listJobs(), { statuses: null }],
  ['cancel_job', () => commands.cancelJob('a'), { id: 'a' }],
  ['retry_job', () => commands.retryJob('a'), { id: 'a' }],
  ['remove_job', () => commands.removeJob('a'), { id: 'a', deleteFile: false }],
  ['clear_finished', () => commands.clearFinished(), { deleteFiles: false }],
  ['reveal_path', () => commands.revealPath('/tmp/x.mp4'), { path: '/tmp/x.mp4' }],
  ['reveal_job_log', () => commands.revealJobLog('a'), { id: 'a' }],
  ['get_thumbnail', () => commands.getThumbnail('https://i.example.test/t.jpg'), { url: 'https://i.example.test/t.jpg' }],
  ['get_settings', () => commands.getSettings(), {}],
  ['save_settings', () => commands.saveSettings(settings), { settings }],
  ['reset_settings', () => commands.resetSettings(), {}],
  ['validate_ffmpeg', () => commands.validateFfmpeg('/usr/bin/ffmpeg'), { path: '/usr/bin/ffmpeg' }],
  ['detect_system_proxy', () => commands.detectSystemProxy(), {}],
  ['app_info', () => commands.appInfo(), {}],
  ['app_update_check', () => commands.appUpdateCheck(true), { force: true }],
  ['app_update_pending', () => commands.appUpdatePending(), {}],
  ['app_update_download', () => commands.appUpdateDownload(), {}],
  ['app_update_install', () => commands.appUpdateInstall(), {}],
  ['app_quit', () => commands.appQuit(), {}],
]

describe('command layer', () => {
  it('covers the 28 back-end commands', () => {
    expect(new Set(table.map(([name]) => name)).size).toBe(28)
    expect(Object.keys(commands)).toHaveLength(28)
  })

  it.each(table)('%s is sent with its argument object', async (name, call, args) => {
    const fake = installFakeBridge({ [name]: () => 'answer' })
    await expect(call()).resolves.toBe('answer')
    expect(fake.invocations).toEqual([{ cmd: name, args }])
  })

  it('passes the flags of remove_job and clear_finished when given', async () => {
    const fake = installFakeBridge({ remove_job: () => null, clear_finished: () => null })
    await commands.removeJob('a', true)
    await commands.clearFinished(true)
    expect(fake.invocations.map(i => i.args)).toEqual([{ id: 'a', deleteFile: true }, { deleteFiles: true }])
  })
})
