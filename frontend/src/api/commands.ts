// One thin function per back-end command. Nothing here catches, retries or
// reshapes: the stores decide what a rejection means.
import { invokeCommand } from '../bridge/shell'
import type {
  AppUpdateCheck,
  AppVersionInfo,
  EngineUpdateStatus,
  EngineUpgradeResult,
  EnvReport,
  Job,
  JobStatus,
  NewJobRequest,
  ProbeResult,
  Settings,
  ToolInstallResult,
  ToolStatus,
  UpdateDownloadResult,
  UpdateInfo,
} from './types'

export const checkEnvironment = () => invokeCommand<EnvReport>('check_environment')

export const checkEngineUpdate = () => invokeCommand<EngineUpdateStatus>('check_engine_update')

export const lastEngineCheck = () => invokeCommand<EngineUpdateStatus | null>('last_engine_check')

export const upgradeEngine = (tag: string) => invokeCommand<EngineUpgradeResult>('upgrade_engine', { tag })

export const installFfmpeg = () => invokeCommand<ToolInstallResult>('install_ffmpeg')

export const installDeno = () => invokeCommand<ToolInstallResult>('install_deno')

export const probeMedia = (url: string) => invokeCommand<ProbeResult>('probe_media', { url })

export const enqueueJob = (request: NewJobRequest) => invokeCommand<Job>('enqueue_job', { request })

export const enqueueJobs = (requests: NewJobRequest[]) => invokeCommand<Job[]>('enqueue_jobs', { requests })

export const listJobs = (statuses?: JobStatus[] | null) =>
  invokeCommand<Job[]>('list_jobs', { statuses: statuses ?? null })

export const cancelJob = (id: string) => invokeCommand<Job>('cancel_job', { id })

export const retryJob = (id: string) => invokeCommand<Job>('retry_job', { id })

export const removeJob = (id: string, deleteFile = false) =>
  invokeCommand<null>('remove_job', { id, deleteFile })

export const clearFinished = (deleteFiles = false) => invokeCommand<null>('clear_finished', { deleteFiles })

export const revealPath = (path: string) => invokeCommand<null>('reveal_path', { path })

export const revealJobLog = (id: string) => invokeCommand<null>('reveal_job_log', { id })

export const getThumbnail = (url: string) => invokeCommand<string | null>('get_thumbnail', { url })

export const getSettings = () => invokeCommand<Settings>('get_settings')

export const saveSettings = (settings: Settings) => invokeCommand<Settings>('save_settings', { settings })

export const resetSettings = () => invokeCommand<Settings>('reset_settings')

export const validateFfmpeg = (path: string) => invokeCommand<ToolStatus>('validate_ffmpeg', { path })

export const detectSystemProxy = () => invokeCommand<string | null>('detect_system_proxy')

export const appInfo = () => invokeCommand<AppVersionInfo>('app_info')

export const appUpdateCheck = (force: boolean) => invokeCommand<AppUpdateCheck>('app_update_check', { force })

export const appUpdatePending = () => invokeCommand<UpdateInfo | null>('app_update_pending')

export const appUpdateDownload = () => invokeCommand<UpdateDownloadResult>('app_update_download')

export const appUpdateInstall = () => invokeCommand<null>('app_update_install')

export const appQuit = () => invokeCommand<null>('app_quit')
