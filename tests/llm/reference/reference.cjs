// Prints what the reference implementations make of a request, as JSON on stdout.
//   node reference.cjs <node_modules folder> tokenize <tokenizer package>  < ["text", ...]
//     -> [[id, ...], ...]   (add_special_tokens off)
//   node reference.cjs <node_modules folder> render  < {"template": "...", "contexts": [{...}, ...]}
//     -> ["prompt" | {"error": "message"}, ...]
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [modules, command, packageName] = process.argv.slice(2);
const requireFromCache = createRequire(path.join(modules, 'reference.cjs'));
const request = JSON.parse(fs.readFileSync(0, 'utf8'));

function tokenize(texts) {
  const { TokenizerLoader } = requireFromCache('@lenml/tokenizers');
  const folder = path.join(modules, packageName, 'models');
  const tokenizer = TokenizerLoader.fromPreTrained({
    tokenizerJSON: JSON.parse(fs.readFileSync(path.join(folder, 'tokenizer.json'), 'utf8')),
    tokenizerConfig: JSON.parse(fs.readFileSync(path.join(folder, 'tokenizer_config.json'), 'utf8')),
  });
  return texts.map((text) => tokenizer.encode(text, { add_special_tokens: false }));
}

function render({ template, contexts }) {
  const { Template } = requireFromCache('@huggingface/jinja');
  return contexts.map((context) => {
    try {
      return new Template(template).render(context);
    } catch (error) {
      return { error: String(error && error.message ? error.message : error) };
    }
  });
}

const result = command === 'tokenize' ? tokenize(request) : command === 'render' ? render(request) : null;
if (result === null) {
  process.stderr.write(`unknown command: ${command}\n`);
  process.exit(2);
}
process.stdout.write(JSON.stringify(result));
