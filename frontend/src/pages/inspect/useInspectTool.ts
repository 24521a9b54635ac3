// The inspect page: inspecting picked and dropped files into cards, the
// grouping cache, clearing, and the window's file drops.
import { computed, ref, shallowRef, type Ref } from 'vue'
import { inspectFiles, type AppInfo, type OpenDialogOptions } from '../../lib/shell'
import { toast } from '../../lib/toast'
import { rejectionText } from '../../lib/rejection'
import { DRAGGING_CLASS, useDropTarget } from '../../composables/useDropTarget'
import { useListeners } from '../../composables/useListeners'
import { IMAGE_EXTENSIONS, usePicker, VIDEO_EXTENSIONS } from '../../composables/usePicker'
import { countCards, groupTags, mergeRecords, type Card, type TagGroup } from './cards'

/** The native side's limit of files per inspection. */
export const INSPECT_LIMIT = 50
export const NOTHING_FOUND = '没有找到可检测的媒体文件'

const STRICT = { objects: false } as const

export interface InspectToolOptions {
  info: Readonly<Ref<AppInfo | null>>
  openDialog: (options: OpenDialogOptions) => Promise<unknown>
}

export function useInspectTool({ info, openDialog }: InspectToolOptions) {
  const cards = shallowRef<readonly Card[]>([])
  const busy = ref(false)
  const error = ref('')
  let groupCache = new Map<string, TagGroup[]>()

  const keyword = computed(() => info.value?.keyword ?? '')
  const counts = computed(() => countCards(cards.value))

  async function inspect(paths: readonly string[]): Promise<void> {
    if (paths.length === 0 || busy.value) return
    busy.value = true
    error.value = ''
    try {
      const records = await inspectFiles(paths)
      if (records.length === 0) {
        toast(NOTHING_FOUND, 'info')
        return
      }
      const merged = mergeRecords(cards.value, records)
      for (const key of merged.replaced) groupCache.delete(key)
      cards.value = merged.cards
    } catch (e) {
      error.value = `检测失败：${rejectionText(e)}`
    } finally {
      busy.value = false
      document.body.classList.remove(DRAGGING_CLASS)
    }
  }

  /** The card's tags by group, computed when first needed and kept until the card is replaced. */
  function groupsOf(card: Card): readonly TagGroup[] {
    let groups = groupCache.get(card.key)
    if (!groups) {
      groups = groupTags(card.data.allTags)
      groupCache.set(card.key, groups)
    }
    return groups
  }

  function clear(): void {
    cards.value = []
    groupCache = new Map()
    error.value = ''
  }

  const picker = usePicker({
    openDialog,
    filter: { name: '媒体文件', extensions: [...VIDEO_EXTENSIONS, ...IMAGE_EXTENSIONS] },
    disabled: () => busy.value,
    onPaths: inspect,
    onError: (text) => { error.value = text },
    read: STRICT,
  })

  const listeners = useListeners({ onError: (event, text) => { error.value = `拖拽监听失败（${event}）：${text}` } })
  useDropTarget({ listen: listeners.add, accepts: () => !busy.value, onPaths: (paths) => void inspect(paths), read: STRICT })

  return { cards, busy, error, keyword, counts, inspect, groupsOf, clear, ...picker }
}
