// Cards of the inspect page: one per inspected file, merged in place by path
// key, with the tags grouped (cached per card) and filtered for open cards.
import { shallowReactive } from 'vue'
import type { InspectRecord, TagEntry } from '../../lib/records'
import { pathKey } from '../../lib/paths'

export interface Card {
  /** The path key of the record's path. */
  readonly key: string
  /** The record as received; never changed, so it is not tracked deeply. */
  readonly data: InspectRecord
  open: boolean
  filter: string
}

export interface TagGroup {
  readonly group: string
  readonly tags: readonly TagEntry[]
}

export interface CardCounts {
  total: number
  marked: number
  unmarked: number
  failed: number
}

/** A card whose `open` and `filter` are tracked, its record held as it is. */
export function newCard(data: InspectRecord, keep?: Pick<Card, 'open' | 'filter'>): Card {
  return shallowReactive({ key: pathKey(data.path), data, open: keep?.open ?? false, filter: keep?.filter ?? '' })
}

/**
 * The cards after an answer: a card whose file is inspected again takes the
 * new record in its place, keeping `open` and `filter`; the other records are
 * appended in the order received. Of two records with one key the later wins
 * and takes the place of the first. Returns the keys of the replaced cards.
 */
export function mergeRecords(cards: readonly Card[], records: readonly InspectRecord[]): { cards: Card[]; replaced: string[] } {
  const byKey = new Map<string, InspectRecord>()
  for (const record of records) byKey.set(pathKey(record.path), record)
  const replaced: string[] = []
  const out = cards.map((card) => {
    const record = byKey.get(card.key)
    if (!record) return card
    byKey.delete(card.key)
    replaced.push(card.key)
    return newCard(record, card)
  })
  for (const record of byKey.values()) out.push(newCard(record))
  return { cards: out, replaced }
}

/** The tags by group, in the order each group first occurs; "Other" for a tag without one. */
export function groupTags(tags: readonly TagEntry[]): TagGroup[] {
  const groups = new Map<string, TagEntry[]>()
  for (const tag of tags) {
    const name = tag.group || 'Other'
    const list = groups.get(name)
    if (list) list.push(tag)
    else groups.set(name, [tag])
  }
  return [...groups].map(([group, list]) => ({ group, tags: list }))
}

/** The groups holding the tags whose name or value contains the filter, in any case. */
export function filterGroups(groups: readonly TagGroup[], filter: string): readonly TagGroup[] {
  const needle = filter.trim().toLowerCase()
  if (needle === '') return groups
  const out: TagGroup[] = []
  for (const g of groups) {
    const tags = g.tags.filter((t) => t.name.toLowerCase().includes(needle) || t.value.toLowerCase().includes(needle))
    if (tags.length > 0) out.push({ group: g.group, tags })
  }
  return out
}

export function countCards(cards: readonly Card[]): CardCounts {
  const c: CardCounts = { total: cards.length, marked: 0, unmarked: 0, failed: 0 }
  for (const card of cards) {
    if (card.data.error !== null) c.failed++
    else if (card.data.hasMarkKeyword) c.marked++
    else c.unmarked++
  }
  return c
}
