import { beforeEach, describe, expect, it } from 'vitest'
import type { AppInfo, Marker } from '../../lib/shell'
import {
  FALLBACK_MARKER,
  markerChip,
  markerLabels,
  pageMarkers,
  readStoredChoices,
  settleSelection,
  shortLabel,
  toggleMarker,
} from './markers'

const m = (id: string, field = 'subject', defaultOn = false): Marker => ({
  id, field, value: `v-${id}`, label: `${id}（说明）`, description: '', defaultOn,
})

const catalogue = [m('a', 'subject', true), m('b'), m('d1', 'digitalSourceType'), m('d2', 'digitalSourceType', true)]

describe('pageMarkers', () => {
  it.each([
    ['no info', null, [FALLBACK_MARKER]],
    ['an empty catalogue', { markers: [] }, [FALLBACK_MARKER]],
    ['a catalogue', { markers: catalogue }, catalogue],
  ])('%s', (_, info, want) => {
    expect(pageMarkers(info as AppInfo | null)).toEqual(want)
  })
})

describe('settleSelection', () => {
  it.each([
    ['one marker wins over anything stored', [], [m('only')], ['only']],
    ['one marker replaces unknown ids', ['x', 'y'], [m('only')], ['only']],
    ['unknown ids are dropped, order kept', ['b', 'zz', 'a'], catalogue, ['b', 'a']],
    ['only the first source type stays', ['d2', 'a', 'd1'], catalogue, ['d2', 'a']],
    ['nothing left gives the default markers', ['zz'], catalogue, ['a', 'd2']],
    ['an empty selection gives the default markers', [], catalogue, ['a', 'd2']],
  ])('%s', (_, selection, markers, want) => {
    expect(settleSelection(selection, markers)).toEqual(want)
  })
})

describe('toggleMarker', () => {
  it.each([
    ['unticking removes the id', ['a', 'b'], 'a', ['b']],
    ['ticking appends', ['b'], 'a', ['b', 'a']],
    ['a source type replaces the other source type', ['a', 'd1'], 'd2', ['a', 'd2']],
    ['unticking a source type', ['a', 'd1'], 'd1', ['a']],
  ])('%s', (_, selection, id, want) => {
    expect(toggleMarker(selection, id, catalogue)).toEqual(want)
  })
})

describe('labels', () => {
  it('cuts a label at the full-width parenthesis', () => {
    expect(shortLabel('合成人物披露（Amazon 要求）')).toBe('合成人物披露')
    expect(shortLabel('无括号')).toBe('无括号')
  })

  it('joins short labels and shows unknown ids as themselves', () => {
    expect(markerLabels(['a', 'ghost', 'b'], catalogue)).toBe('a、ghost、b')
  })

  it.each([
    [m('s'), 'XMP dc:subject = v-s'],
    [{ ...m('t', 'digitalSourceType'), value: 'http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia' }, 'XMP DigitalSourceType = …/trainedAlgorithmicMedia'],
  ])('chip of %j', (marker, chip) => {
    expect(markerChip(marker)).toBe(chip)
  })
})

describe('readStoredChoices', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['nothing stored', {}, { overwriteSource: false, renameOverwrite: false, selection: [] }],
    ['both flags on', { mark_overwrite_source: '1', mark_overwrite_rename: '1' }, { overwriteSource: true, renameOverwrite: true, selection: [] }],
    ['only "1" is on', { mark_overwrite_source: 'true', mark_overwrite_rename: '0' }, { overwriteSource: false, renameOverwrite: false, selection: [] }],
    ['a stored selection keeps its texts', { mark_selected_markers: '["a",3,"b",null]' }, { overwriteSource: false, renameOverwrite: false, selection: ['a', 'b'] }],
    ['not JSON', { mark_selected_markers: '[a' }, { overwriteSource: false, renameOverwrite: false, selection: [] }],
    ['not an array', { mark_selected_markers: '{"a":1}' }, { overwriteSource: false, renameOverwrite: false, selection: [] }],
  ])('%s', (_, stored, want) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
    expect(readStoredChoices()).toEqual(want)
  })
})
