import { describe, expect, it, vi } from 'vitest'
import { inspectRecord, recordList, type InspectRecord } from '../../lib/records'
import { countCards, filterGroups, groupTags, mergeRecords, newCard } from './cards'

vi.mock('../../lib/paths', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../lib/paths')>()),
  // The rule of a Windows build, where the cards' keys fold case and slashes.
  pathKey: (path: string) => path.split('\\').join('/').toLowerCase(),
}))

const rec = (path: string, over: Record<string, unknown> = {}): InspectRecord =>
  recordList([{ path, name: path.slice(path.lastIndexOf('/') + 1), size: 10, mediaKind: 'image', tagCount: 1, ...over }], inspectRecord)[0]

describe('mergeRecords', () => {
  it.each([
    ['new records are appended in the order received', ['/a'], ['/c', '/b'], ['/a', '/c', '/b'], []],
    ['a file inspected again keeps its place', ['/a', '/b'], ['/b', '/d'], ['/a', '/b', '/d'], ['/b']],
    ['case and slash direction name the same card', ['C:/M/A.JPG'], ['c:\\m\\a.jpg'], ['c:\\m\\a.jpg'], ['c:/m/a.jpg']],
    ['of two records with one key the later wins, in the place of the first', [], ['/x', '/y', '/X'], ['/X', '/y'], []],
  ])('%s', (_, before, received, after, replaced) => {
    const cards = before.map((p) => newCard(rec(p)))
    const merged = mergeRecords(cards, received.map((p) => rec(p)))
    expect(merged.cards.map((c) => c.data.path)).toEqual(after)
    expect(merged.replaced).toEqual(replaced)
  })

  it('keeps the open state and filter of a replaced card and the identity of the others', () => {
    const a = newCard(rec('/a'))
    const b = newCard(rec('/b', { tagCount: 1 }))
    b.open = true
    b.filter = 'iso'
    const merged = mergeRecords([a, b], [rec('/b', { tagCount: 9 })])
    expect(merged.cards[0]).toBe(a)
    expect(merged.cards[1]).not.toBe(b)
    expect(merged.cards[1]).toMatchObject({ open: true, filter: 'iso', data: { tagCount: 9 } })
  })
})

const tags = [
  { group: 'EXIF', name: 'ISO', value: '100' },
  { group: 'XMP', name: 'Subject', value: 'contains-synthetic-performer' },
  { group: '', name: 'Loose', value: 'x' },
  { group: 'EXIF', name: 'Model', value: 'Subject Cam' },
]

describe('groupTags and filterGroups', () => {
  it('groups by first occurrence, keeping each group\'s order, "Other" for none', () => {
    expect(groupTags(tags).map((g) => [g.group, g.tags.map((t) => t.name)])).toEqual([
      ['EXIF', ['ISO', 'Model']],
      ['XMP', ['Subject']],
      ['Other', ['Loose']],
    ])
  })

  it.each([
    ['blank shows every group', '   ', [['EXIF', ['ISO', 'Model']], ['XMP', ['Subject']], ['Other', ['Loose']]]],
    ['matches names and values in any case', ' SUBJECT ', [['EXIF', ['Model']], ['XMP', ['Subject']]]],
    ['a value', '100', [['EXIF', ['ISO']]]],
    ['nothing', 'zzz', []],
  ])('%s', (_, filter, want) => {
    expect(filterGroups(groupTags(tags), filter).map((g) => [g.group, g.tags.map((t) => t.name)])).toEqual(want)
  })
})

describe('countCards', () => {
  it('counts failed cards apart from marked and unmarked ones', () => {
    const cards = [
      rec('/a', { hasMarkKeyword: true }),
      rec('/b'),
      rec('/c', { error: '读取失败', hasMarkKeyword: true }),
      rec('/d', { hasMarkKeyword: true }),
    ].map((r) => newCard(r))
    expect(countCards(cards)).toEqual({ total: 4, marked: 2, unmarked: 1, failed: 1 })
  })
})
