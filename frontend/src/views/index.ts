import type { Component } from 'vue'
import { Download, History, ListVideo, Settings } from 'lucide-vue-next'
import HistoryView from './HistoryView.vue'
import NewDownloadView from './NewDownloadView.vue'
import QueueView from './QueueView.vue'
import SettingsView from './SettingsView.vue'

export type ViewKey = 'new' | 'queue' | 'history' | 'settings'

export interface ViewEntry {
  key: ViewKey
  label: string
  description: string
  icon: Component
  component: Component
}

export const views: readonly ViewEntry[] = [
  { key: 'new', label: '新建下载', description: '解析链接并选择格式', icon: Download, component: NewDownloadView },
  { key: 'queue', label: '队列', description: '查看进度', icon: ListVideo, component: QueueView },
  { key: 'history', label: '历史', description: '已完成与失败任务', icon: History, component: HistoryView },
  { key: 'settings', label: '设置', description: '引擎、网络与外观', icon: Settings, component: SettingsView },
]

export function isViewKey(value: unknown): value is ViewKey {
  return typeof value === 'string' && views.some(v => v.key === value)
}
