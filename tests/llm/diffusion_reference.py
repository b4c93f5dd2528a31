#!/usr/bin/python3
"""Reference of a Stable Diffusion 1.x model folder (diffusers layout) in NumPy, for the diffusion
runtime's tests. Float64 throughout, written independently of the C++ runtime from the published
architecture.

Usage: diffusion_reference.py clip MODEL_DIR OUT_DIR PROMPT [PROMPT ...]
    Writes OUT_DIR/ids.npy (prompts x positions, the padded token ids) and OUT_DIR/states.npy
    (prompts x positions x width, the text encoder's output).
       diffusion_reference.py unet MODEL_DIR OUT_DIR LATENTS.npy CONTEXT.npy TIMESTEP
    Writes OUT_DIR/noise.npy: the UNet's prediction for latents (batch x channels x height x width)
    conditioned on context (batch x tokens x width) at that step.
       diffusion_reference.py vae MODEL_DIR OUT_DIR LATENTS.npy
    Writes OUT_DIR/image.npy: the decoder's output (batch x 3 x 8 height x 8 width), before clamping.
       diffusion_reference.py pndm SCHEDULER_DIR OUT_DIR SAMPLE.npy STEPS
    Runs the PLMS sampler over SAMPLE with the stand-in noise model 0.3 x + sin(t / 100); writes
    OUT_DIR/timesteps.npy and OUT_DIR/samples.npy (the sample after every step).
       diffusion_reference.py pipeline MODEL_DIR OUT_DIR LATENTS.npy STEPS GUIDANCE PROMPT NEGATIVE
    Text to image from the starting latents (1 x channels x height x width): writes OUT_DIR/image.npy
    (1 x 3 x height x width, before clamping).
"""
import json
import math
import os
import struct
import sys
import unicodedata

import numpy as np

DTYPES = {"F32": np.float32, "F16": np.float16, "U32": np.uint32, "I32": np.int32}


def read_safetensors(folder):
    tensors = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".safetensors"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        (size,) = struct.unpack("<Q", data[:8])
        header = json.loads(data[8 : 8 + size])
        base = 8 + size
        for key, entry in header.items():
            if key == "__metadata__":
                continue
            begin, end = entry["data_offsets"]
            raw = data[base + begin : base + end]
            if entry["dtype"] == "BF16":
                array = (np.frombuffer(raw, dtype=np.uint16).astype(np.uint32) << 16).view(np.float32)
            else:
                array = np.frombuffer(raw, dtype=DTYPES[entry["dtype"]])
            tensors[key] = array.reshape(entry["shape"]).astype(np.float64)
    return tensors


# --- CLIP tokenizer ---------------------------------------------------------------------------


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))


def is_letter(c):
    return unicodedata.category(c).startswith("L")


def is_number(c):
    return unicodedata.category(c).startswith("N")


def split_words(text):
    """CLIP's word pattern, its alternatives tried in order at each position."""
    words, i = [], 0
    while i < len(text):
        matched = None
        for literal in ("<|startoftext|>", "<|endoftext|>", "'s", "'t", "'re", "'ve", "'m", "'ll", "'d"):
            if text.startswith(literal, i):
                matched = literal
                break
        if matched is None:
            c = text[i]
            j = i + 1
            if is_letter(c):
                while j < len(text) and is_letter(text[j]):
                    j += 1
                matched = text[i:j]
            elif is_number(c):
                matched = c
            elif not c.isspace():
                while j < len(text) and not (text[j].isspace() or is_letter(text[j]) or is_number(text[j])):
                    j += 1
                matched = text[i:j]
        if matched is None:
            i += 1
        else:
            words.append(matched)
            i += len(matched)
    return words


class ClipTokenizer:
    def __init__(self, folder):
        with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
            self.vocab = json.load(f)
        with open(os.path.join(folder, "merges.txt"), encoding="utf-8") as f:
            lines = [l for l in f.read().split("\n") if l and not l.startswith("#version")]
        self.ranks = {tuple(l.split(" ")): r for r, l in enumerate(lines)}
        self.byte_chars = bytes_to_unicode()

    def bpe(self, word):
        symbols = list(word[:-1]) + [word[-1] + "</w>"]
        while len(symbols) > 1:
            pairs = [(self.ranks.get((a, b), math.inf), i) for i, (a, b) in enumerate(zip(symbols, symbols[1:]))]
            rank, _ = min(pairs)
            if rank == math.inf:
                break
            first = min(i for r, i in pairs if r == rank)
            a, b = symbols[first], symbols[first + 1]
            out, i = [], 0
            while i < len(symbols):
                if i + 1 < len(symbols) and symbols[i] == a and symbols[i + 1] == b:
                    out.append(a + b)
                    i += 2
                else:
                    out.append(symbols[i])
                    i += 1
            symbols = out
        return symbols

    def encode(self, text, length):
        text = " ".join(text.split()).lower()
        ids = []
        for word in split_words(text):
            spelled = "".join(self.byte_chars[b] for b in word.encode("utf-8"))
            ids += [self.vocab.get(s, self.vocab["<|endoftext|>"]) for s in self.bpe(spelled)]
        ids = [self.vocab["<|startoftext|>"]] + ids[: length - 2] + [self.vocab["<|endoftext|>"]]
        return ids + [self.vocab["<|endoftext|>"]] * (length - len(ids))


# --- CLIP text encoder ------------------------------------------------------------------------


def layer_norm(x, w, b, eps):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def clip_text(folder, ids):
    with open(os.path.join(folder, "config.json")) as f:
        c = json.load(f)
    t = read_safetensors(folder)
    p = "text_model."
    linear = lambda x, name: x @ t[name + ".weight"].T + t[name + ".bias"]
    eps = c.get("layer_norm_eps", 1e-5)
    heads, width = c["num_attention_heads"], c["hidden_size"]
    d = width // heads
    n = len(ids)
    x = t[p + "embeddings.token_embedding.weight"][ids] + t[p + "embeddings.position_embedding.weight"][:n]
    mask = np.triu(np.full((n, n), -np.inf), 1)
    for i in range(c["num_hidden_layers"]):
        q = p + "encoder.layers.%d." % i
        h = layer_norm(x, t[q + "layer_norm1.weight"], t[q + "layer_norm1.bias"], eps)
        qs, ks, vs = (linear(h, q + "self_attn." + s).reshape(n, heads, d).transpose(1, 0, 2) for s in ("q_proj", "k_proj", "v_proj"))
        scores = qs @ ks.transpose(0, 2, 1) / math.sqrt(d) + mask
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        a = (scores @ vs).transpose(1, 0, 2).reshape(n, width)
        x = x + linear(a, q + "self_attn.out_proj")
        h = layer_norm(x, t[q + "layer_norm2.weight"], t[q + "layer_norm2.bias"], eps)
        h = linear(h, q + "mlp.fc1")
        if c.get("hidden_act", "quick_gelu") == "quick_gelu":
            h = h / (1 + np.exp(-1.702 * h))
        else:
            h = 0.5 * h * (1 + np.vectorize(math.erf)(h / math.sqrt(2)))
        x = x + linear(h, q + "mlp.fc2")
    return layer_norm(x, t[p + "final_layer_norm.weight"], t[p + "final_layer_norm.bias"], eps)


# --- UNet ---------------------------------------------------------------------------------------


def silu(x):
    return x / (1 + np.exp(-x))


def group_norm(x, w, b, groups, eps):
    n, c, h, wd = x.shape
    g = x.reshape(n, groups, -1)
    mean = g.mean(-1, keepdims=True)
    var = ((g - mean) ** 2).mean(-1, keepdims=True)
    g = (g - mean) / np.sqrt(var + eps)
    return g.reshape(n, c, h, wd) * w[None, :, None, None] + b[None, :, None, None]


def conv2d(x, w, b, stride=1):
    n, c, h, wd = x.shape
    out, _, k, _ = w.shape
    pad = k // 2
    xp = np.pad(x, ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    ho, wo = (h + 2 * pad - k) // stride + 1, (wd + 2 * pad - k) // stride + 1
    y = np.zeros((n, out, ho, wo))
    for ky in range(k):
        for kx in range(k):
            patch = xp[:, :, ky : ky + stride * ho : stride, kx : kx + stride * wo : stride]
            y += np.einsum("nchw,oc->nohw", patch, w[:, :, ky, kx])
    return y + b[None, :, None, None]


class UNet:
    def __init__(self, folder):
        with open(os.path.join(folder, "config.json")) as f:
            self.c = json.load(f)
        self.t = read_safetensors(folder)

    def conv(self, x, name, stride=1):
        return conv2d(x, self.t[name + ".weight"], self.t[name + ".bias"], stride)

    def gn(self, x, name, eps=None):
        return group_norm(x, self.t[name + ".weight"], self.t[name + ".bias"], self.c["norm_num_groups"],
                          self.c.get("norm_eps", 1e-5) if eps is None else eps)

    def linear(self, x, name):
        y = x @ self.t[name + ".weight"].T
        return y + self.t[name + ".bias"] if name + ".bias" in self.t else y

    def resnet(self, x, name, temb):
        h = self.conv(silu(self.gn(x, name + ".norm1")), name + ".conv1")
        h = h + self.linear(silu(temb), name + ".time_emb_proj")[:, :, None, None]
        h = self.conv(silu(self.gn(h, name + ".norm2")), name + ".conv2")
        if name + ".conv_shortcut.weight" in self.t:
            x = self.conv(x, name + ".conv_shortcut")
        return x + h

    def attention(self, x, context, name):
        heads = self.c["attention_head_dim"]
        n, tokens, width = x.shape
        d = width // heads
        split = lambda y: y.reshape(n, -1, heads, d).transpose(0, 2, 1, 3)
        q, k, v = split(self.linear(x, name + ".to_q")), split(self.linear(context, name + ".to_k")), split(self.linear(context, name + ".to_v"))
        scores = q @ k.transpose(0, 1, 3, 2) / math.sqrt(d)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        return self.linear((scores @ v).transpose(0, 2, 1, 3).reshape(n, tokens, width), name + ".to_out.0")

    def transformer(self, x, name, context):
        n, c, h, w = x.shape
        y = self.conv(self.gn(x, name + ".norm", 1e-6), name + ".proj_in")
        y = y.reshape(n, c, h * w).transpose(0, 2, 1)
        b = name + ".transformer_blocks.0."
        ln = lambda z, norm: layer_norm(z, self.t[b + norm + ".weight"], self.t[b + norm + ".bias"], 1e-5)
        z = ln(y, "norm1")
        y = y + self.attention(z, z, b + "attn1")
        y = y + self.attention(ln(y, "norm2"), context, b + "attn2")
        hidden, gate = np.split(self.linear(ln(y, "norm3"), b + "ff.net.0.proj"), 2, axis=-1)
        gelu = 0.5 * gate * (1 + np.vectorize(math.erf)(gate / math.sqrt(2)))
        y = y + self.linear(hidden * gelu, b + "ff.net.2")
        y = y.transpose(0, 2, 1).reshape(n, c, h, w)
        return self.conv(y, name + ".proj_out") + x

    def __call__(self, latents, timestep, context):
        c = self.c
        channels = c["block_out_channels"]
        half = channels[0] // 2
        angles = timestep * np.exp(-math.log(10000) * np.arange(half) / half)
        sinusoid = np.concatenate([np.cos(angles), np.sin(angles)])
        temb = self.linear(silu(self.linear(sinusoid, "time_embedding.linear_1")), "time_embedding.linear_2")
        temb = np.tile(temb, (latents.shape[0], 1))
        x = self.conv(latents, "conv_in")
        skips = [x]
        for i, kind in enumerate(c["down_block_types"]):
            for j in range(c["layers_per_block"]):
                x = self.resnet(x, "down_blocks.%d.resnets.%d" % (i, j), temb)
                if kind == "CrossAttnDownBlock2D":
                    x = self.transformer(x, "down_blocks.%d.attentions.%d" % (i, j), context)
                skips.append(x)
            if i + 1 < len(channels):
                x = self.conv(x, "down_blocks.%d.downsamplers.0.conv" % i, 2)
                skips.append(x)
        x = self.resnet(x, "mid_block.resnets.0", temb)
        x = self.transformer(x, "mid_block.attentions.0", context)
        x = self.resnet(x, "mid_block.resnets.1", temb)
        for i, kind in enumerate(c["up_block_types"]):
            for j in range(c["layers_per_block"] + 1):
                x = np.concatenate([x, skips.pop()], axis=1)
                x = self.resnet(x, "up_blocks.%d.resnets.%d" % (i, j), temb)
                if kind == "CrossAttnUpBlock2D":
                    x = self.transformer(x, "up_blocks.%d.attentions.%d" % (i, j), context)
            if i + 1 < len(channels):
                x = x.repeat(2, axis=2).repeat(2, axis=3)
                x = self.conv(x, "up_blocks.%d.upsamplers.0.conv" % i)
        return self.conv(silu(self.gn(x, "conv_norm_out")), "conv_out")


# --- VAE decoder --------------------------------------------------------------------------------


class VaeDecoder(UNet):
    def __init__(self, folder):
        super().__init__(folder)
        self.c["norm_eps"] = 1e-6

    def resnet(self, x, name):
        h = self.conv(silu(self.gn(x, name + ".norm1")), name + ".conv1")
        h = self.conv(silu(self.gn(h, name + ".norm2")), name + ".conv2")
        if name + ".conv_shortcut.weight" in self.t:
            x = self.conv(x, name + ".conv_shortcut")
        return x + h

    def __call__(self, latents):
        x = self.conv(latents / self.c["scaling_factor"], "post_quant_conv")
        x = self.conv(x, "decoder.conv_in")
        x = self.resnet(x, "decoder.mid_block.resnets.0")
        a = "decoder.mid_block.attentions.0."
        n, c, h, w = x.shape
        tokens = self.gn(x, a + "group_norm").reshape(n, c, h * w).transpose(0, 2, 1)
        names = ("to_q", "to_k", "to_v", "to_out.0") if a + "to_q.weight" in self.t else ("query", "key", "value", "proj_attn")
        q, k, v = (self.linear(tokens, a + name) for name in names[:3])
        scores = q @ k.transpose(0, 2, 1) / math.sqrt(c)
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        scores /= scores.sum(-1, keepdims=True)
        x = x + self.linear(scores @ v, a + names[3]).transpose(0, 2, 1).reshape(n, c, h, w)
        x = self.resnet(x, "decoder.mid_block.resnets.1")
        levels = len(self.c["block_out_channels"])
        for i in range(levels):
            for j in range(self.c["layers_per_block"] + 1):
                x = self.resnet(x, "decoder.up_blocks.%d.resnets.%d" % (i, j))
            if i + 1 < levels:
                x = x.repeat(2, axis=2).repeat(2, axis=3)
                x = self.conv(x, "decoder.up_blocks.%d.upsamplers.0.conv" % i)
        return self.conv(silu(self.gn(x, "decoder.conv_norm_out")), "decoder.conv_out")


# --- PNDM (PLMS) sampler ---------------------------------------------------------------------------


def pndm(config, sample, steps, model):
    T = config.get("num_train_timesteps", 1000)
    start, end = config.get("beta_start", 0.0001), config.get("beta_end", 0.02)
    if config.get("beta_schedule", "linear") == "scaled_linear":
        betas = np.linspace(start ** 0.5, end ** 0.5, T) ** 2
    else:
        betas = np.linspace(start, end, T)
    alphas = np.cumprod(1 - betas)
    final = 1.0 if config.get("set_alpha_to_one", False) else alphas[0]
    ratio = T // steps
    even = np.arange(steps) * ratio + config.get("steps_offset", 0)
    times = list(np.concatenate([even[:-1], even[-2:-1], even[-1:]])[::-1])

    def previous_sample(x, t, prev, eps):
        at, ap = alphas[t], (alphas[prev] if prev >= 0 else final)
        denominator = at * (1 - ap) ** 0.5 + (at * (1 - at) * ap) ** 0.5
        return (ap / at) ** 0.5 * x - (ap - at) * eps / denominator

    history, first, samples = [], None, []
    for counter, t in enumerate(times):
        eps = model(sample, t)
        prev = t - ratio
        if counter != 1:
            history = history[-3:] + [eps]
        else:
            prev, t = t, t + ratio
        if len(history) == 1 and counter == 0:
            first = sample
        elif len(history) == 1 and counter == 1:
            eps = (eps + history[-1]) / 2
            sample = first
        elif len(history) == 2:
            eps = (3 * history[-1] - history[-2]) / 2
        elif len(history) == 3:
            eps = (23 * history[-1] - 16 * history[-2] + 5 * history[-3]) / 12
        else:
            eps = (55 * history[-1] - 59 * history[-2] + 37 * history[-3] - 9 * history[-4]) / 24
        sample = previous_sample(sample, t, prev, eps)
        samples.append(sample)
    return times, samples


def main():
    command, model, out = sys.argv[1], sys.argv[2], sys.argv[3]
    if command == "clip":
        tokenizer = ClipTokenizer(os.path.join(model, "tokenizer"))
        with open(os.path.join(model, "text_encoder", "config.json")) as f:
            length = json.load(f)["max_position_embeddings"]
        ids = [tokenizer.encode(prompt, length) for prompt in sys.argv[4:]]
        states = [clip_text(os.path.join(model, "text_encoder"), i) for i in ids]
        np.save(os.path.join(out, "ids.npy"), np.array(ids, dtype=np.float32))
        np.save(os.path.join(out, "states.npy"), np.array(states, dtype=np.float32))
    elif command == "unet":
        latents = np.load(sys.argv[4]).astype(np.float64)
        context = np.load(sys.argv[5]).astype(np.float64)
        noise = UNet(os.path.join(model, "unet"))(latents, float(sys.argv[6]), context)
        np.save(os.path.join(out, "noise.npy"), noise.astype(np.float32))
    elif command == "vae":
        latents = np.load(sys.argv[4]).astype(np.float64)
        image = VaeDecoder(os.path.join(model, "vae"))(latents)
        np.save(os.path.join(out, "image.npy"), image.astype(np.float32))
    elif command == "pndm":
        with open(os.path.join(model, "scheduler_config.json")) as f:
            config = json.load(f)
        sample = np.load(sys.argv[4]).astype(np.float64)
        times, samples = pndm(config, sample, int(sys.argv[5]), lambda x, t: 0.3 * x + math.sin(t / 100))
        np.save(os.path.join(out, "timesteps.npy"), np.array(times, dtype=np.float32))
        np.save(os.path.join(out, "samples.npy"), np.array(samples, dtype=np.float32))
    elif command == "pipeline":
        latents = np.load(sys.argv[4]).astype(np.float64)
        steps, guidance, prompt, negative = int(sys.argv[5]), float(sys.argv[6]), sys.argv[7], sys.argv[8]
        tokenizer = ClipTokenizer(os.path.join(model, "tokenizer"))
        encoder = os.path.join(model, "text_encoder")
        with open(os.path.join(encoder, "config.json")) as f:
            length = json.load(f)["max_position_embeddings"]
        context = np.array([clip_text(encoder, tokenizer.encode(text, length)) for text in (negative, prompt)])
        unet = UNet(os.path.join(model, "unet"))

        def guided(x, t):
            noise = unet(np.concatenate([x, x]), t, context)
            return noise[:1] + guidance * (noise[1:] - noise[:1])

        with open(os.path.join(model, "scheduler", "scheduler_config.json")) as f:
            config = json.load(f)
        _, samples = pndm(config, latents, steps, guided)
        image = VaeDecoder(os.path.join(model, "vae"))(samples[-1])
        np.save(os.path.join(out, "image.npy"), image.astype(np.float32))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
