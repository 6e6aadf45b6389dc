// Reads a Windows program's file as the loader and the packager see it,
// without running it: machine, subsystem, sections, imported modules, the
// version block among the resources and the .gnu_debuglink record.
import { readFileSync } from 'node:fs';

export const IMAGE_FILE_MACHINE_AMD64 = 0x8664;
export const IMAGE_FILE_MACHINE_ARM64 = 0xaa64;
export const PE32_PLUS_MAGIC = 0x20b;
export const RT_VERSION = 16;
export const IMAGE_SUBSYSTEM_WINDOWS_CUI = 3;

const VS_FIXEDFILEINFO_SIGNATURE = 0xfeef04bd;

function fail(file, what) {
  throw new Error(`${file}: ${what}`);
}

function sectionTable(image, file) {
  if (image.toString('latin1', 0, 2) !== 'MZ') fail(file, 'no DOS header');
  const pe = image.readUInt32LE(0x3c);
  if (image.toString('latin1', pe, pe + 4) !== 'PE\0\0') fail(file, 'no PE signature');
  const fileHeader = pe + 4;
  const optional = fileHeader + 20;
  const count = image.readUInt16LE(fileHeader + 2);
  const first = optional + image.readUInt16LE(fileHeader + 16);
  // Names longer than eight bytes are "/<offset>" into the COFF string table,
  // which follows the symbol table (kept even when no symbol is left).
  const stringTable = image.readUInt32LE(fileHeader + 8) + image.readUInt32LE(fileHeader + 12) * 18;
  const sections = [];
  for (let i = 0; i < count; i++) {
    const s = first + i * 40;
    let name = image.toString('latin1', s, s + 8).replace(/\0+$/, '');
    if (/^\/\d+$/.test(name)) {
      const at = stringTable + Number(name.slice(1));
      name = image.toString('latin1', at, image.indexOf(0, at));
    }
    sections.push({
      name,
      virtualAddress: image.readUInt32LE(s + 12),
      rawSize: image.readUInt32LE(s + 16),
      rawOffset: image.readUInt32LE(s + 20),
    });
  }
  return { fileHeader, optional, sections };
}

function offsetOf(sections, rva, file) {
  for (const s of sections) {
    if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize) {
      return rva - s.virtualAddress + s.rawOffset;
    }
  }
  return fail(file, `RVA ${rva} is in no section`);
}

function importedModules(image, directory, at, file) {
  const modules = [];
  if (directory.size === 0) return modules;
  for (let d = at(directory.rva); image.readUInt32LE(d + 12) !== 0; d += 20) {
    const name = at(image.readUInt32LE(d + 12));
    modules.push(image.toString('latin1', name, image.indexOf(0, name)).toLowerCase());
  }
  return modules;
}

function resourceEntries(image, table) {
  const count = image.readUInt16LE(table + 12) + image.readUInt16LE(table + 14);
  return Array.from({ length: count }, (_, i) => ({
    id: image.readUInt32LE(table + 16 + i * 8),
    target: image.readUInt32LE(table + 20 + i * 8),
  }));
}

// The resource types (RT_* numbers) that the program carries.
function resourceTypes(image, directory, at) {
  if (directory.size === 0) return [];
  return resourceEntries(image, at(directory.rva)).map((e) => e.id);
}

// The data of the first resource of a type (any name, any language), or null.
function firstResource(image, directory, at, type) {
  if (directory.size === 0) return null;
  const root = at(directory.rva);
  const entries = (table) => resourceEntries(image, table);
  const below = (entry) => root + (entry.target & 0x7fffffff);
  const typeEntry = entries(root).find((e) => e.id === type);
  if (!typeEntry) return null;
  let node = typeEntry;
  while (node.target & 0x80000000) {
    const next = entries(below(node))[0];
    if (!next) return null;
    node = next;
  }
  const leaf = below(node);
  const start = at(image.readUInt32LE(leaf));
  return image.subarray(start, start + image.readUInt32LE(leaf + 4));
}

const align4 = (n) => (n + 3) & ~3;

// One node of a version block: its key, value bytes and child nodes.
function versionNode(block, start) {
  const length = block.readUInt16LE(start);
  const valueLength = block.readUInt16LE(start + 2);
  const textValue = block.readUInt16LE(start + 4) === 1;
  let end = start + 6;
  while (block.readUInt16LE(end) !== 0) end += 2;
  const key = block.toString('utf16le', start + 6, end);
  const valueStart = align4(end + 2);
  const valueBytes = textValue ? valueLength * 2 : valueLength;
  const children = [];
  for (let c = align4(valueStart + valueBytes); c < start + length; ) {
    const child = versionNode(block, c);
    children.push(child);
    c = align4(c + child.length);
  }
  return { key, length, value: block.subarray(valueStart, valueStart + valueBytes), textValue, children };
}

const dotted = (high, low) => [high >>> 16, high & 0xffff, low >>> 16, low & 0xffff].join('.');

// The version block: the fixed file and product versions and the strings of
// its first string table.
function versionBlock(data, file) {
  if (!data) return null;
  const root = versionNode(data, 0);
  if (root.key !== 'VS_VERSION_INFO') fail(file, `version block named ${root.key}`);
  const fixed = root.value;
  if (fixed.length < 52 || fixed.readUInt32LE(0) !== VS_FIXEDFILEINFO_SIGNATURE) {
    fail(file, 'version block without its fixed part');
  }
  const strings = {};
  const table = root.children.find((c) => c.key === 'StringFileInfo')?.children[0];
  for (const entry of table?.children ?? []) {
    strings[entry.key] = entry.value.toString('utf16le').replace(/\0+$/, '');
  }
  return {
    fileVersion: dotted(fixed.readUInt32LE(8), fixed.readUInt32LE(12)),
    productVersion: dotted(fixed.readUInt32LE(16), fixed.readUInt32LE(20)),
    strings,
  };
}

// The .gnu_debuglink record: the debug file's name and its CRC-32.
function debugLink(image, section) {
  if (!section) return null;
  const data = image.subarray(section.rawOffset, section.rawOffset + section.rawSize);
  const nameEnd = data.indexOf(0);
  return { file: data.toString('latin1', 0, nameEnd), crc: data.readUInt32LE(align4(nameEnd + 1)) };
}

// The section names alone; enough for a debug file, whose directories point
// into sections that it keeps no data of.
export function sectionNames(file) {
  return sectionTable(readFileSync(file), file).sections.map((s) => s.name);
}

export function readPe(file) {
  const image = readFileSync(file);
  const { fileHeader, optional, sections } = sectionTable(image, file);
  const directory = (index) => ({
    rva: image.readUInt32LE(optional + 112 + index * 8),
    size: image.readUInt32LE(optional + 112 + index * 8 + 4),
  });
  const at = (rva) => offsetOf(sections, rva, file);
  return {
    machine: image.readUInt16LE(fileHeader),
    magic: image.readUInt16LE(optional),
    subsystem: image.readUInt16LE(optional + 68),
    sections: sections.map((s) => s.name),
    symbolCount: image.readUInt32LE(fileHeader + 12),
    imports: importedModules(image, directory(1), at, file),
    resourceTypes: resourceTypes(image, directory(2), at),
    version: versionBlock(firstResource(image, directory(2), at, RT_VERSION), file),
    debugLink: debugLink(image, sections.find((s) => s.name === '.gnu_debuglink')),
  };
}
