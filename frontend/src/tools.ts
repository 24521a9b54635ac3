import type { Component } from 'vue'

export interface ToolEntry {
  id: string
  name: string
  desc: string
  icon: string
  category: string
  route: string
  component: () => Promise<Component | { default: Component }>
}

export interface ToolGroup {
  category: string
  tools: ToolEntry[]
}

export const toolRegistry: readonly ToolEntry[] = Object.freeze([
  {
    id: 'mark',
    name: '批量打标',
    desc: '给图片/视频写入 XMP 合成内容披露标签，输出副本不动原文件',
    icon: '\u{1F3F7}\u{FE0F}',
    category: '标签工具',
    route: '/tools/mark',
    component: () => import('./pages/mark/MarkTool.vue'),
  },
  {
    id: 'inspect',
    name: '标签检测',
    desc: '查看图片/视频包含的关键词标签与全量元数据',
    icon: '\u{1F50D}',
    category: '标签工具',
    route: '/tools/inspect',
    component: () => import('./pages/inspect/InspectTool.vue'),
  },
  {
    id: 'transcode',
    name: '视频转码',
    desc: 'H.264 与 H.265 (HEVC) 编码互转，输出 MP4 副本不动原文件',
    icon: '\u{1F39E}\u{FE0F}',
    category: '视频工具',
    route: '/tools/transcode',
    component: () => import('./pages/transcode/TranscodeTool.vue'),
  },
])

export function toolGroups(): ToolGroup[] {
  const groups: ToolGroup[] = []
  for (const tool of toolRegistry) {
    let group = groups.find((g) => g.category === tool.category)
    if (!group) {
      group = { category: tool.category, tools: [] }
      groups.push(group)
    }
    group.tools.push(tool)
  }
  return groups
}
